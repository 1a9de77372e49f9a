// The root coprocess's program, started directly as root on one end of a
// socket pair whose other end the test holds, in a mount namespace of its own
// so that root's home on this machine is left alone.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/FramedOutStream.h"
#include "libs/svr/UacPamIpc.h"
#include "tests/rido/support/CoprocessChannel.h"

namespace {

typedef ridotest::CoprocessChannel Coprocess;

bool accountRulesAccept(io::MsgIpc* channel, const char* user)
{
  svr::UacPamIpc check(channel);
  char* name = plat::strDup(user);
  bool accepted = check.check(name, "");
  delete[] name;
  return accepted;
}

}  // namespace

class RootHelper : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "the coprocess runs only as root";
  }
};

TEST_F(RootHelper, ServesMessagesUntilThePeerCloses)
{
  Coprocess c;
  // An answered request shows that start-up has finished.
  EXPECT_TRUE(accountRulesAccept(c.channel.get(), "root"));

  // Start-up made root's user directories private (in the coprocess's own
  // view of the file system).
  std::string home = c.seen("/root/.qel");
  for (const std::string& dir : {home, home + "/config.d"}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st)) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777) << dir;
  }

  // A message without a reader is skipped; the next one is served.
  rdr::FramedOutStream* os = c.channel->startMessage("NoSuchMessage");
  os->writeU8(7);
  os->endMsg(true);
  EXPECT_TRUE(accountRulesAccept(c.channel.get(), "root"));

  EXPECT_EQ(0, c.end());
  EXPECT_EQ("", c.run->stderrText);
  EXPECT_EQ("", c.run->stdoutText);
}

TEST_F(RootHelper, EndsOnTheFirstFailureThatReachesTheLoop)
{
  struct Case {
    const char* what;
    std::function<void(Coprocess&)> send;
    int status;
    const char* errPart;
  } cases[] = {
      {"peer closes inside a check message",
       [](Coprocess& c) {
         // The name and half of the user name, in a frame that is not the
         // message's last.
         c.sendFrame(std::string("\x06UpcPam", 7) + std::string("\0\0\0\x10", 4) + "abc", false);
       },
       0, "skip error"},
      {"user name longer than its maximum",
       [](Coprocess& c) {
         rdr::FramedOutStream* os = c.channel->startMessage("UpcPam");
         std::string tooLong(300, 'u');
         os->writeString(tooLong.c_str(), 0);
         os->writeString("secret", 0);
         os->writeString("roridivez", 0);
         os->writeU8(0);
         os->endMsg(true);
       },
       1, "RootCoprocess: "},
  };
  for (const Case& k : cases) {
    Coprocess c;
    k.send(c);
    EXPECT_EQ(k.status, c.end()) << k.what << ": " << c.run->stderrText;
    EXPECT_NE(std::string::npos, c.run->stderrText.find(k.errPart))
        << k.what << ": " << c.run->stderrText;
  }
}
