// The stand-in core's requests, against a coprocess end that the test plays
// itself: the built stand-in runs unprivileged with the link in
// ROOT_COPROCESS_FD, as the launcher starts it; each request line must put
// exactly the expected message on the link, and each reply must come out as
// the expected result line.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/FakeCoprocess.h"
#include "tests/support/Deadline.h"

namespace {

using ridotest::Bytes;
using ridotest::str32;
using ridotest::str8;
using ridotest::operator+;

class StandinCoreTest : public testing::Test {
protected:
  void SetUp() override
  {
    standin.reset(new ridotest::StandinUnderTest());
    run = standin->run.get();
    coprocess = standin->coprocess.get();
    ASSERT_FALSE(HasFailure());
  }

  // The next result line.
  std::string nextLine() { return run->waitForLine(""); }

  std::unique_ptr<ridotest::StandinUnderTest> standin;
  ridotest::Run* run = nullptr;
  ridotest::FakeCoprocess* coprocess = nullptr;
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

      {"getpublickey\n", "GetPublicKey", {}, "GetPublicKeyReply", {0xff, 0xff, 0xff, 0xff},
       "getpublickey: no key"},
      {"getpublickey\n", "GetPublicKey", {}, "GetPublicKeyReply",
       {0, 0, 0, 12, 0xab, 0xc0, 0x00, 0x03}, "getpublickey: 12 bits N abc0 E 0003"},
      // N and E must both have the size that the bit count gives.
      {"getpublickey\n", "GetPublicKey", {}, "GetPublicKeyReply", {0, 0, 0, 16, 0xab, 0xcd, 0x03},
       "getpublickey: error: malformed reply"},
      {"generateprivatekey\n", "GeneratePrivateKey", {}, "GeneratePrivateKeyReply", {1},
       "generateprivatekey: new key"},
      {"generateprivatekey\n", "GeneratePrivateKey", {}, "GeneratePrivateKeyReply", {0},
       "generateprivatekey: existing key"},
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
      {"getpublickey now\n", "getpublickey: " + wrong},
      {"generateprivatekey 2048\n", "generateprivatekey: " + wrong},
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

TEST_F(StandinCoreTest, WhileItsOutputIsNotReadItStopsReadingRequestsAtItsBound)
{
  // A page between the core and the reader of its output, and room for
  // every request on the way in. Blanks pad each request to about half of
  // its result, so that a read of the core takes in little of its bound.
  ASSERT_GT(fcntl(run->out, F_SETPIPE_SZ, 4096), 0);
  const int outPipe = fcntl(run->out, F_GETPIPE_SZ);
  const std::string request = "x" + std::string(30, ' ') + "\n";
  const std::string result = "x: error: unknown request or wrong arguments (see -help)\n";
  const size_t requests = 4096;
  std::string all;
  for (size_t i = 0; i < requests; i++)
    all += request;
  ASSERT_GE(fcntl(run->in, F_SETPIPE_SZ, static_cast<int>(2 * all.size())),
            static_cast<int>(all.size()));
  run->write(all);

  // Once the core waits, the requests that it has not read are still in
  // the pipe: it read those whose results fill 64 KiB of queue and the
  // output's pipe, and at most one more read's worth.
  ridotest::StandinUnderTest* core = standin.get();
  ASSERT_TRUE(testsupport::waitUntil([core] { return core->sleepsInPoll(); }, 1))
      << "the core never waited";
  int unread = -1;
  ASSERT_EQ(0, ioctl(run->in, FIONREAD, &unread));
  size_t resultsRead = (65536 + static_cast<size_t>(outPipe)) / result.size() + 1;
  size_t mostRead = resultsRead * request.size() + 4096;
  RecordProperty("requestBytesLeftUnread", unread);
  EXPECT_GE(static_cast<size_t>(unread), all.size() - mostRead);

  // Every result comes once the output is read.
  EXPECT_EQ(0, run->finish()) << run->stderrText;
  size_t results = 0;
  for (size_t at = run->stdoutText.find(result); at != std::string::npos;
       at = run->stdoutText.find(result, at + 1))
    results++;
  EXPECT_EQ(requests, results);
}

}  // namespace
