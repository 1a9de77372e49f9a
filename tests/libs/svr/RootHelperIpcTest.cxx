// The coprocess link as a fresh process sees it: static initialisation takes
// ROOT_COPROCESS_FD, and the first getRootHelperIpc decides once.

#include "libs/svr/unix/RootHelperIpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib1/io/unix/SocketUtil.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/Files.h"

namespace {

// Matches may overlap, because each search resumes one character after the start of the last
// match.
int count(const std::string& text, const std::string& part)
{
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
    n++;
  return n;
}

class RootHelperIpcTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A skip here still runs TearDown, which closes nothing because peer and fd are still -1.
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to start the unprivileged client";
    int pair[2];
    createSocketPair(pair);
    peer = pair[0];
    // A number no other descriptor of this process is likely to hold.
    fd = fcntl(pair[1], F_DUPFD_CLOEXEC, 150);
    // fd now stands alone for this end of the pair; the other end stays open as peer until
    // TearDown.
    close(pair[1]);
  }

  void TearDown() override
  {
    if (peer >= 0)
      close(peer);
    if (fd >= 0)
      close(fd);
  }

  int peer = -1;
  int fd = -1;
};

}  // namespace

TEST_F(RootHelperIpcTest, AValidDescriptorLinksOnlyAnUnprivilegedProcess)
{
  // Root takes the descriptor out of the environment too, but uses no link.
  struct Case {
    bool asNobody;
    const char* ipc;
    int coprocessLines;
  } cases[] = {
      {true, "root", 1},
      {false, "(null)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asNobody ? "unprivileged" : "root");
    // Each case passes on a duplicate, numbered 150 or higher, and leaves fd itself to TearDown.
    int inherit = fcntl(fd, F_DUPFD_CLOEXEC, 150);
    ASSERT_GE(inherit, 0);
    std::string value = std::to_string(inherit);
    auto r = svrtest::runProgram({svrtest::clientCopy(), "-set", "Log=*:stderr:100", "-link", value},
                                 inherit, value.c_str(), c.asNobody);
    EXPECT_EQ(r.out, std::string("env=(unset)\ncloexec=1\nipc=") + c.ipc + "\nsame=1\n") << r.err;
    EXPECT_EQ(count(r.err, "Coprocess on fd"), c.coprocessLines) << r.err;
    // Equal counts with and without the number prove that the line names the inherited descriptor;
    // for root both are 0.
    EXPECT_EQ(count(r.err, "Coprocess on fd " + value), c.coprocessLines) << r.err;
    EXPECT_EQ(count(r.err, "No coprocess"), 0) << r.err;
  }
}

TEST_F(RootHelperIpcTest, UnusableValuesGiveNoLink)
{
  struct Case {
    const char* value;  // null: unset
    bool inherit;
  } cases[] = {
      {"7x", true},
      {"", true},
      {"-1", true},
      {"199", false},  // not an open descriptor
      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // A null value becomes an empty string here only for the comparison below; runProgram still
    // gets nullptr, so the unset and empty rows stay distinct.
    std::string value = c.value ? c.value : "";
    // "7x" is a placeholder: with fd at 150 the variable holds "150x", a number that is in use
    // here followed by a stray letter.
    std::string expectedValue = value == "7x" ? std::to_string(fd) + "x" : value;
    // The "199" row inherits nothing, so -1 goes to runProgram and -link falls back to 199, the
    // same number as in the variable.
    int inherit = c.inherit ? fcntl(fd, F_DUPFD_CLOEXEC, 150) : -1;
    auto r = svrtest::runProgram({svrtest::clientCopy(), "-set", "Log=*:stderr:100", "-link",
                                  std::to_string(inherit >= 0 ? inherit : 199)},
                                 inherit, c.value ? expectedValue.c_str() : nullptr, true);
    auto out = testsupport::splitLines(r.out);
    // Stops the test before out[0] and out[2] are read from output that is too short.
    ASSERT_EQ(out.size(), 4u) << r.err;
    EXPECT_EQ(out[0], "env=(unset)");
    EXPECT_EQ(out[2], "ipc=(null)");
    EXPECT_EQ(count(r.err, "No coprocess"), 1) << r.err;
  }
}
