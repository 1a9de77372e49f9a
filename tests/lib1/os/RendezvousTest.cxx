/*
 * Checks the text of endpoint paths and the reading of user IDs against exact expected results.
 * The application data is set first because the paths draw on it: "qel" goes into the directory
 * name, and "Rido" starts the entry where no app is given.
 */
#include "lib1/os/unix/Rendezvous.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib1/os/AppInfo.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace {

TEST(RendezvousTest, EndpointPath)
{
  os::AppInfo::set("Rido", "Maker", "qel", nullptr, nullptr);
  std::string own = std::to_string(getpid());
  std::string euid = std::to_string(geteuid());
  // A null uid means the effective user. A pid of 0 with n at 0 or below adds no suffix, while n =
  // 3 gives ".0.3"; pid -1 stands for the calling process.
  struct Case {
    const char* name;
    const char* uid;
    const char* app;
    long long pid;
    int n;
    std::string expected;
  } cases[] = {
      {"7", "1000", "print", 0, -1, "/tmp/.qel-1000/print.7"},
      {"7", "1000", "print", 0, 0, "/tmp/.qel-1000/print.7"},
      {"7", "1000", "print", 0, 3, "/tmp/.qel-1000/print.7.0.3"},
      {"7", "1000", "print", 1234, -1, "/tmp/.qel-1000/print.7.1234"},
      {"7", "1000", "print", 1234, 0, "/tmp/.qel-1000/print.7.1234.0"},
      {"7", "1000", "print", 1234, 5, "/tmp/.qel-1000/print.7.1234.5"},
      {"x", nullptr, nullptr, 0, -1, "/tmp/.qel-" + euid + "/Rido.x"},
      {"x", "42", nullptr, -1, -1, "/tmp/.qel-42/Rido.x." + own},
      {"x", "42", nullptr, -1, 2, "/tmp/.qel-42/Rido.x." + own + ".2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The old content must be replaced, not appended to.
    plat::DString out("previous");
    os::endpointPath(&out, c.name, c.uid, c.app, c.pid, c.n);
    EXPECT_EQ(std::string(out.get()), c.expected);
  }
}

TEST(RendezvousTest, UidFromText)
{
  int uid = -1;
  EXPECT_EQ(os::uidFromText(&uid, "1000"), 1000);
  EXPECT_EQ(uid, 1000);
  EXPECT_EQ(os::uidFromText(&uid, "0"), 0);
  EXPECT_EQ(os::uidFromText(&uid, nullptr), (int)geteuid());
  EXPECT_EQ(uid, (int)geteuid());
  // One user ID has one spelling: other bases, leading zeros, signs and
  // blanks would let two names stand for one user.
  for (const char* bad : {"user", "0x10", "010", "01750", "+1", "-1", " 1", "1 ", "", "2147483648"})
    EXPECT_THROW(os::uidFromText(&uid, bad), plat::BadInt) << bad;
  // The largest 32-bit signed value is still accepted; the list above refuses the next one.
  EXPECT_EQ(os::uidFromText(&uid, "2147483647"), 2147483647);
}

}  // namespace
