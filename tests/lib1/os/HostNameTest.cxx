#include "lib1/os/unix/HostName.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/InChild.h"

namespace {

std::string shortName()
{
  char* buf = nullptr;
  const char* name = os::shortHostName(&buf);
  EXPECT_EQ(name, buf);
  std::string s = name;
  delete[] buf;
  return s;
}

TEST(HostName, FirstLabelOfTheSystemsName)
{
  char full[257] = "";
  ASSERT_EQ(gethostname(full, sizeof(full) - 1), 0);
  std::string expected(full, std::strcspn(full, "."));
  EXPECT_EQ(shortName(), expected);
}

// Sets the host name in a UTS namespace of a forked child and reports the
// short name, or "skip" when the system does not allow the namespace.
std::string shortNameWith(const char* hostName)
{
  return testsupport::inChild([hostName] {
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(hostName, std::strlen(hostName)) != 0)
      return std::string("skip");
    return shortName();
  });
}

TEST(HostName, CutAtTheFirstDot)
{
  struct Case {
    const char* host;
    const char* shortName;
  } cases[] = {
      {"alpha.example.test", "alpha"}, {"plain", "plain"}, {"two.labels", "two"},
      {"trailing.", "trailing"},       {".leading", ""},
  };
  for (const Case& c : cases) {
    std::string got = shortNameWith(c.host);
    if (got == "skip")
      GTEST_SKIP() << "no UTS namespace for this process";
    EXPECT_EQ(got, c.shortName) << c.host;
  }
  // The longest name the kernel allows comes back whole.
  std::string longest(64, 'h');
  std::string got = shortNameWith(longest.c_str());
  EXPECT_EQ(got, longest);
}

}  // namespace
