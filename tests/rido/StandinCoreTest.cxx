// The stand-in core's requests, against a coprocess end that the test plays
// itself: the built stand-in runs unprivileged with the link in
// ROOT_COPROCESS_FD, as the launcher starts it; each request line must put
// exactly the expected message on the link, and each reply must come out as
// the expected result line.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/support/TempDir.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Each string is copied into a vector of its final size: appending to a
// vector built from an initialiser list makes GCC 12 at -O3 warn about a
// copy out of bounds that cannot happen.
Bytes str8(const std::string& s)
{
  Bytes b(1 + s.size());
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

Bytes str32(const std::string& s)
{
  uint32_t n = static_cast<uint32_t>(s.size());
  Bytes b(4 + s.size());
  for (int i = 0; i < 4; i++)
    b[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::copy(s.begin(), s.end(), b.begin() + 4);
  return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The coprocess's end of the link: records each request and answers it
// with the reply the test chose.
class FakeCoprocess : private io::MsgIpc::Reader {
public:
  explicit FakeCoprocess(int fd) : fd(fd), channel(nullptr, "RootCoprocess", true)
  {
    ipc = &channel;
    channel.accept(new io::FdIo(fd, true, false, -1, -1, true));
    for (const char* name : {"gss", "printerAdd", "printerRem", "printerSetAllowed", "printerTidy"})
      channel.registerReader(name, this);
  }

  // Handles the next request with the reply; false when none came.
  bool serve(const char* replyName, const Bytes& replyBody)
  {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1)
      return false;
    this->replyName = replyName;
    this->replyBody = replyBody;
    channel.readMessage();
    return true;
  }

  // After the stand-in has ended: "end" when the link closed with no
  // request left on it, else the name of the request found.
  std::string rest()
  {
    name.clear();
    try {
      if (!serve("none", {}))
        return "nothing";
    } catch (rdr::EndOfStream&) {
      return "end";
    }
    return name;
  }

  std::string name;
  Bytes body;

private:
  bool readMsg(const char* msgName, rdr::FramedInStream* is, io::MsgIpc* ch) override
  {
    name = msgName;
    rdr::MemOutStream all;
    is->copyToEnd(&all);
    body.assign(all.data(), all.data() + all.length());
    rdr::FramedOutStream* os = ch->startMessage(replyName);
    if (!replyBody.empty())
      os->writeBytes(replyBody.data(), static_cast<int>(replyBody.size()));
    os->endMsg(true);
    return true;
  }

  int fd;
  io::MsgIpc channel;
  const char* replyName = "";
  Bytes replyBody;
};

class StandinCoreTest : public testing::Test {
protected:
  void SetUp() override
  {
    // A copy that an unprivileged user can run wherever the build tree lies.
    dir.reset(new testsupport::TempDir("/tmp", "rido-standin", 0755));
    std::string core = dir->path + "/Rido-core";
    ridotest::installFile(ridotest::builtCore(), core, getuid(), getgid(), 0755);

    int fds[2];
    createSocketPair(fds);
    ridotest::RunSpec spec;
    spec.path = core;
    spec.argv = {core, ":3"};
    spec.env = {"ROOT_COPROCESS_FD=3"};
    // As root the stand-in would take no link: it runs as nobody then.
    spec.uid = geteuid() == 0 ? 65534 : getuid();
    spec.gid = geteuid() == 0 ? 65534 : getgid();
    spec.passFd = fds[1];
    run.reset(new ridotest::Run(spec));
    close(fds[1]);
    coprocess.reset(new FakeCoprocess(fds[0]));
    ASSERT_NE("", run->waitForLine("ROOT_COPROCESS_FD:")) << run->stderrText;
    ASSERT_NE(std::string::npos, run->stdoutText.find("\nlink: fd 3\n")) << run->stdoutText;
  }

  void TearDown() override
  {
    if (run && run->status == -1)
      run->finish();
  }

  // The next result line.
  std::string nextLine() { return run->waitForLine(""); }

  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<ridotest::Run> run;
  std::unique_ptr<FakeCoprocess> coprocess;
};

struct Exchange {
  std::string input;
  const char* request;  // the message that must reach the coprocess
  Bytes body;
  const char* replyName;
  Bytes reply;
  std::string line;
};

TEST_F(StandinCoreTest, RequestsBecomeMessagesAndRepliesBecomeResultLines)
{
  const char* ok = "printerResult";
  const char* gss = "gssResult";
  std::vector<Exchange> exchanges = {
      // The description is the rest of the line, inner blanks kept.
      {"printeradd p1 /srv/x.ppd h 1000@5 alice,bob Front  desk 2\n", "printerAdd",
       str8("p1") + str8("Front  desk 2") + str8("/srv/x.ppd") + str8("1000@5") +
           str8("alice,bob") + str8("h"),
       ok, {1, 0x00, 0x00}, "printeradd: success (status 0x0000)"},
      {"  printeradd\tp2 /x.ppd h 1000@5 all \n", "printerAdd",
       str8("p2") + str8("") + str8("/x.ppd") + str8("1000@5") + str8("all") + str8("h"), ok,
       {0, 0x05, 0x07}, "printeradd: failure (status 0x0507)"},
      {"printerrem p1\n", "printerRem", str8("p1"), ok, {0, 0x04, 0x03},
       "printerrem: failure (status 0x0403)"},
      {"printersetallowed p1 carol\n", "printerSetAllowed", str8("p1") + str8("carol"), ok,
       {1, 0x00, 0x00}, "printersetallowed: success (status 0x0000)"},
      // Tidying's own result shows, though the interface returns none.
      {"printertidy\n", "printerTidy", {}, ok, {0, 0x05, 0x00},
       "printertidy: failure (status 0x0500)"},
      {"printertidy\n", "printerTidy", {}, ok, {1, 0x04, 0x03},
       "printertidy: success (status 0x0403)"},

      {"gssnew\n", "gss", {1}, gss, {1, 0, 0, 0, 5}, "gssnew: context 5"},
      {"gssstep 5\n0a0BfF\n", "gss", {3, 0, 0, 0, 5, 0, 3, 0x0a, 0x0b, 0xff}, gss,
       {3, 0, 2, 0xde, 0xad, 0}, "gssstep: continue dead"},
      // An empty token, the highest id, and a complete step whose texts
      // need quoting and escaping.
      {"gssstep 4294967295\n\n", "gss", {3, 0xff, 0xff, 0xff, 0xff, 0, 0}, gss,
       Bytes{3, 0, 0, 1} + str32("al\"i\\ce@EX.TEST") + str32("alice") + Bytes{2} +
           str32("rule 1\n2") + str32("second"),
       "gssstep: complete - principal \"al\\\"i\\\\ce@EX.TEST\" user \"alice\" "
       "note \"rule 1\\x0a2\" note \"second\""},
      {"gssstep 5\naa\n", "gss", {3, 0, 0, 0, 5, 0, 1, 0xaa}, gss, Bytes{0} + str32("bad token"),
       "gssstep: error: bad token"},
      {"gssdelete 0005\n", "gss", {2, 0, 0, 0, 5}, gss, {2}, "gssdelete: deleted"},
  };
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.input);
    run->write(e.input);
    ASSERT_TRUE(coprocess->serve(e.replyName, e.reply)) << "no request came";
    EXPECT_EQ(e.request, coprocess->name);
    EXPECT_EQ(e.body, coprocess->body);
    EXPECT_EQ(e.line, nextLine());
  }
  EXPECT_EQ(0, run->finish()) << run->stderrText;
}

TEST_F(StandinCoreTest, WrongRequestsSendNothing)
{
  const std::string wrong = "error: unknown request or wrong arguments (see -help)";
  struct Case {
    std::string input;
    std::string line;
  } cases[] = {
      {"printeradd p1 /x.ppd h 1000@5\n", "printeradd: " + wrong},
      {"printerrem\n", "printerrem: " + wrong},
      {"printerrem a b\n", "printerrem: " + wrong},
      {"printersetallowed p1\n", "printersetallowed: " + wrong},
      {"printertidy now\n", "printertidy: " + wrong},
      {"gssnew 1\n", "gssnew: " + wrong},
      {"gssdelete\n", "gssdelete: " + wrong},
      {"gssdelete five\n", "gssdelete: " + wrong},
      // The token line goes with its request, even a wrong one.
      {"gssstep x\nabcd\n", "gssstep: " + wrong},
      {"gssstep 5 6\n00\n", "gssstep: " + wrong},
      {"gssstep -1\n00\n", "gssstep: " + wrong},
      {"gssstep 4294967296\n00\n", "gssstep: " + wrong},
      {"gssstep 5\nabc\n", "gssstep: error: token is not hexadecimal"},
      {"gssstep 5\n0g\n", "gssstep: error: token is not hexadecimal"},
      {"gssstep 5\n" + std::string(2 * 65535 + 2, 'a') + "\n", "gssstep: error: token too long"},
      // So does the password line: it is never read as a request.
      {"upcpam\nsecret-password\n", "upcpam: " + wrong},
      {"upcetcpasswd a b\nsecret-password\n", "upcetcpasswd: " + wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    run->write(c.input);
    EXPECT_EQ(c.line, nextLine());
  }
  run->write("gssstep 5\n");
  run->closeInput();
  EXPECT_EQ("gssstep: error: no token line", nextLine());
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  EXPECT_EQ(std::string::npos, run->stdoutText.find("secret-password"));
  EXPECT_EQ("end", coprocess->rest()) << "a wrong request reached the coprocess";
}

}  // namespace
