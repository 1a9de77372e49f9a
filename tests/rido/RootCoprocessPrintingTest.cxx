// The printer messages end to end over a real socket pair: the coprocess's
// reader in a forked child with the stand-in CUPS library (or none), the
// messaging form in the test. The child works in a private /tmp, since a
// tidy sweeps every user's rendezvous directory there as root, and a
// private run directory, where it keeps the users' printer locks.

#include "rido/RootCoprocessPrinting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "lib1/rdr/FramedInStream.h"
#include "rido/OpenAsUser.h"
#include "rido/PrinterMessages.h"
#include "tests/rido/support/CupsStandIn.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/rido/support/PrintingCoprocess.h"
#include "tests/support/PrivateMounts.h"

namespace {

using ridotest::CupsStandIn;
using ridotest::PrintingCoprocess;

typedef PrintingCoprocess::Reply Reply;

// Lets the test prepare and look at the child's stand-in library:
// "ctlSeed" (name, URI), "ctlFail" (step), "ctlClear" (forget the log so
// far), "ctlDrop" (name: a queue deleted by someone else) and "ctlQuery"
// (what) answered with "ctlResult".
class Control : public io::MsgIpc::Reader {
public:
  explicit Control(io::MsgIpc* ch) : io::MsgIpc::Reader(ch)
  {
    ch->registerReader("ctlSeed", this);
    ch->registerReader("ctlFail", this);
    ch->registerReader("ctlQuery", this);
    ch->registerReader("ctlClear", this);
    ch->registerReader("ctlDrop", this);
  }

  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* ch) override
  {
    char a[256], b[256];
    is->readString8Into(a);
    if (strcmp(name, "ctlSeed") == 0) {
      is->readString8Into(b);
      CupsStandIn::addPrinter(a, b);
    } else if (strcmp(name, "ctlFail") == 0) {
      CupsStandIn::fail(a);
    } else if (strcmp(name, "ctlClear") == 0) {
      CupsStandIn::clearLog();
    } else if (strcmp(name, "ctlDrop") == 0) {
      CupsStandIn::removePrinter(a);
    } else {
      std::string answer;
      if (strcmp(a, "log") == 0) {
        answer = CupsStandIn::log();
      } else if (strcmp(a, "password") == 0) {
        cups_password_cb_t cb = CupsStandIn::passwordCb();
        answer = cb ? cb("Password for root on localhost? ") : "(none)";
      } else if (strcmp(a, "count") == 0) {
        answer = std::to_string(CupsStandIn::printerCount());
      } else {
        is->readString8Into(b);
        const char* value = CupsStandIn::printer(a, b);
        answer = value ? value : "(none)";
      }
      rdr::FramedOutStream* os = ch->startMessage("ctlResult");
      os->writeString(answer.c_str(), 0);
      os->endMsg(true);
    }
    return true;
  }
};

class Answer : public io::MsgIpc::Reader {
public:
  explicit Answer(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) { ch->registerReader("ctlResult", this); }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    std::unique_ptr<char[]> text(is->readString(1 << 20));
    value = text.get();
    return true;
  }
  std::string value;
};

const char* const ppdBody = "*PPD-Adobe: \"4.3\"\n*ModelName: \"Test\"\n";

void makeFile(const char* path, mode_t mode)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, ppdBody, strlen(ppdBody)) < 0 || fchmod(fd, mode) != 0)
    perror(path);
  close(fd);
}

// A file as long as asked that costs its owner nothing: sparse.
void makeSparse(const char* path, long length)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, length) != 0 || fchmod(fd, 0644) != 0)
    perror(path);
  close(fd);
}

class RootCoprocessPrintingTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "the coprocess runs as root";
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    uid = static_cast<int>(pw->pw_uid);
    tail = std::to_string(uid) + "@5";
  }

  // library: true for the stand-in, false for none at all.
  void start(bool library)
  {
    // Resolved here: /var/run may be a link.
    char* run = realpath("/var/run", nullptr);
    std::string runDir = run ? run : "/var/run";
    free(run);
    copro.reset(new PrintingCoprocess(
        uid,
        [library, runDir](io::MsgIpc* ch) {
          // Loaded before the private /tmp hides the build tree, which may
          // itself lie under /tmp; later loads by the same path reuse it.
          if (library)
            CupsStandIn::reset();
          if (!testsupport::enterPrivateMountNamespace() ||
              !testsupport::mountTmpfs("/tmp", "1777", MS_NOSUID | MS_NODEV) ||
              !testsupport::mountTmpfs(runDir.c_str(), "0755", MS_NOSUID | MS_NODEV))
            _exit(90);
          os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
          if (library)
            CupsStandIn::use();
          else
            CupsStandIn::useNone();
          makeFile("/tmp/test.ppd", 0644);
          makeFile("/tmp/secret.ppd", 0600);
          makeFile("/tmp/stuck.ppd", 0644);
          makeSparse("/tmp/largest.ppd", print::maxPpdBytes);
          makeSparse("/tmp/large.ppd", print::maxPpdBytes + 1);
          // The opening child stops before it answers, as its user could
          // make it do.
          print::openAsUserBeforeAnswer = [](const char* path) {
            if (std::strcmp(path, "/tmp/stuck.ppd") == 0)
              raise(SIGSTOP);
          };
          mkfifo("/tmp/fifo.ppd", 0666);
          new Control(ch);
        },
        [library] {
          // What the library was asked after the reader had gone.
          if (library)
            fprintf(stderr, "final log:\n%s", CupsStandIn::log().c_str());
        }));
    answer.reset(new Answer(copro->channel.get()));
  }

  void TearDown() override
  {
    if (copro) {
      answer.reset();
      EXPECT_EQ(0, copro->finish());
    }
  }

  // Ends the coprocess (which then removes what it added) and returns
  // what it wrote on standard error.
  std::string stop()
  {
    answer.reset();
    int status = copro->finish();
    EXPECT_EQ(0, status);
    std::string err = copro->childErr;
    copro.reset();
    return err;
  }

  void control(const char* name, const std::vector<std::string>& fields)
  {
    rdr::FramedOutStream* os = copro->channel->startMessage(name);
    for (const std::string& f : fields)
      os->writeString8(f.c_str());
    os->endMsg(true);
  }

  std::string query(const std::string& what, const std::string& field = std::string())
  {
    control("ctlQuery", {what, field});
    copro->channel->readMessage("ctlResult");
    return answer->value;
  }

  Reply add(const std::string& name, const std::string& uriTail,
            const std::string& ppd = "/tmp/test.ppd")
  {
    return copro->send("printerAdd", {name, "Office", ppd, uriTail, "alice", "h"});
  }

  int uid = -1;
  std::string tail;
  std::unique_ptr<PrintingCoprocess> copro;
  std::unique_ptr<Answer> answer;
};

TEST_F(RootCoprocessPrintingTest, AddCreatesTheQueueWithThePeersPpd)
{
  start(true);
  print::AddRemPrinter* printer = copro->printer.get();
  EXPECT_TRUE(printer->add("p1", "Office", "/tmp/test.ppd", tail.c_str(), "alice", "h"));
  EXPECT_EQ(0, printer->lastStatus);
  EXPECT_EQ("qel:/h/" + tail, query("p1", "uri"));
  EXPECT_EQ("alice", query("p1", "users"));
  EXPECT_EQ("Office", query("p1", "info"));
  // CUPS was handed the file that was opened as the user, not the path.
  EXPECT_EQ(ppdBody, query("p1", "ppd"));
  std::string log = query("log");
  EXPECT_EQ(std::string::npos, log.find("with /tmp/test.ppd"));
  EXPECT_NE(std::string::npos, log.find("with /proc/self/fd/"));

  // The texts go out cut to 255 bytes.
  std::string longName(300, 'n');
  EXPECT_TRUE(printer->add(longName.c_str(), "", "/tmp/test.ppd", tail.c_str(), "all", "h"));
  EXPECT_EQ("qel:/h/" + tail, query(std::string(255, 'n'), "uri"));
}

TEST_F(RootCoprocessPrintingTest, AddRefusesExistingNamesAndOtherUsers)
{
  start(true);
  control("ctlSeed", {"taken", "ipp://elsewhere/printers/taken"});
  struct Case {
    const char* name;
    std::string tail;
    int status;
  } cases[] = {
      {"taken", tail, print::statusBusy},
      {"p2", "0@5", print::statusNotAuthorized},
      {"p2", std::to_string(uid), print::statusNotAuthorized},
      {"p2", "0" + tail, print::statusNotAuthorized},
      {"p2", "+" + tail, print::statusNotAuthorized},
  };
  for (const Case& c : cases) {
    Reply r = add(c.name, c.tail);
    EXPECT_EQ(0, r.result) << c.tail;
    EXPECT_EQ(c.status, r.status) << c.tail;
  }
  EXPECT_EQ("1", query("count"));
  EXPECT_EQ(std::string::npos, query("log").find("request 0x4003"));
}

TEST_F(RootCoprocessPrintingTest, AddRefusesAPpdTheUserCannotReadOrThatIsNoFile)
{
  start(true);
  struct Case {
    const char* ppd;
    const char* error;
  } cases[] = {
      {"/tmp/secret.ppd", "RootCoprocessPrinting: open(/tmp/secret.ppd): Permission denied (13)\n"},
      {"/tmp/fifo.ppd", "RootCoprocessPrinting: /tmp/fifo.ppd is not a regular file\n"},
      {"/tmp", "RootCoprocessPrinting: /tmp is not a regular file\n"},
      {"/tmp/missing.ppd",
       "RootCoprocessPrinting: open(/tmp/missing.ppd): No such file or directory (2)\n"},
  };
  for (const Case& c : cases) {
    Reply r = add("p1", tail, c.ppd);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(print::statusInternalError, r.status);
  }
  EXPECT_EQ("0", query("count"));
  std::string expected;
  for (const Case& c : cases)
    expected += c.error;
  std::string err = stop();
  EXPECT_EQ(expected, err.substr(0, err.find("final log:\n")));
}

TEST_F(RootCoprocessPrintingTest, APpdLongerThanTheBoundIsRefused)
{
  start(true);
  Reply large = add("p1", tail, "/tmp/large.ppd");
  EXPECT_EQ(0, large.result);
  EXPECT_EQ(print::statusInternalError, large.status);
  EXPECT_EQ("0", query("count"));
  Reply largest = add("p2", tail, "/tmp/largest.ppd");
  EXPECT_EQ(1, largest.result);
  EXPECT_EQ(0, largest.status);
  EXPECT_EQ(std::to_string(print::maxPpdBytes), query("p2", "ppdLength"));
  std::string err = stop();
  EXPECT_EQ(0u, err.find("RootCoprocessPrinting: /tmp/large.ppd is larger than " +
                         std::to_string(print::maxPpdBytes) + " bytes\nfinal log:\n"))
      << err.substr(0, 200);
}

TEST_F(RootCoprocessPrintingTest, AChannelRemembersABoundedNumberOfQueues)
{
  start(true);
  // Queues deleted behind the channel's back no longer count against the
  // user in CUPS, but the channel remembers them until it is asked to
  // remove them.
  for (int i = 0; i < print::maxSharedPrinters; i++) {
    ASSERT_EQ(1, add("p" + std::to_string(i), tail).result) << i;
    control("ctlDrop", {"p" + std::to_string(i)});
  }
  control("ctlClear", {""});
  Reply refused = add("extra", tail);
  EXPECT_EQ(0, refused.result);
  EXPECT_EQ(print::statusNotPossible, refused.status);
  // Refused before CUPS was asked anything.
  EXPECT_EQ("", query("log"));

  // A queue that the channel could not remove (another user's) makes no
  // room; asking to remove one that is gone forgets it and makes room for
  // one, though the removal itself is still refused.
  control("ctlSeed", {"foreign", "qel:/h/1000@5"});
  EXPECT_EQ(0, copro->send("printerRem", {"foreign"}).result);
  EXPECT_EQ(0, add("extra", tail).result);
  Reply gone = copro->send("printerRem", {"p9"});
  EXPECT_EQ(0, gone.result);
  EXPECT_EQ(print::statusNotAuthorized, gone.status);
  EXPECT_EQ(1, add("extra", tail).result);
  Reply again = add("another", tail);
  EXPECT_EQ(0, again.result);
  EXPECT_EQ(print::statusNotPossible, again.status);
}

TEST_F(RootCoprocessPrintingTest, AddNeedsCupsToSayTheNameIsFree)
{
  start(true);
  // A queue that exists without a device URI is not a free name.
  control("ctlSeed", {"bare", ""});
  Reply bare = add("bare", tail);
  EXPECT_EQ(0, bare.result);
  EXPECT_EQ(print::statusInternalError, bare.status);
  // Without an answer from CUPS the name may well exist either.
  control("ctlFail", {"request"});
  Reply r = add("p1", tail);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(print::statusInternalError, r.status);
  EXPECT_EQ(std::string::npos, query("log").find("request 0x4003"));
  EXPECT_EQ("", query("bare", "users"));
  std::string err = stop();
  EXPECT_EQ(0u, err.find("RootCoprocessPrinting: Cannot look up printer bare: status-0x0000\n"
                         "RootCoprocessPrinting: Cannot look up printer p1: status-0x0502\n"))
      << err;
}

TEST_F(RootCoprocessPrintingTest, RemoveAndSetAllowedOnlyForTheUsersOwnQueues)
{
  start(true);
  control("ctlSeed", {"foreign", "qel:/h/1000@5"});
  control("ctlSeed", {"plain", "ipp://elsewhere/printers/plain"});
  print::AddRemPrinter* printer = copro->printer.get();
  ASSERT_TRUE(printer->add("mine", "", "/tmp/test.ppd", tail.c_str(), "alice", "h"));

  for (const char* name : {"missing", "foreign", "plain"}) {
    Reply rem = copro->send("printerRem", {name});
    EXPECT_EQ((Reply{0, print::statusNotAuthorized}.status), rem.status) << name;
    EXPECT_EQ(0, rem.result) << name;
    Reply set = copro->send("printerSetAllowed", {name, "mallory"});
    EXPECT_EQ(print::statusNotAuthorized, set.status) << name;
    EXPECT_EQ(0, set.result) << name;
  }
  EXPECT_EQ("", query("foreign", "users"));
  EXPECT_EQ("3", query("count"));

  EXPECT_TRUE(printer->setAllowed("mine", "alice,bob"));
  EXPECT_EQ(0, printer->lastStatus);
  EXPECT_EQ("alice,bob", query("mine", "users"));
  EXPECT_TRUE(printer->remove("mine"));
  EXPECT_EQ("(none)", query("mine", "uri"));
}

TEST_F(RootCoprocessPrintingTest, AFailedRemovalStillForgetsTheQueue)
{
  start(true);
  print::AddRemPrinter* printer = copro->printer.get();
  ASSERT_TRUE(printer->add("kept", "", "/tmp/test.ppd", tail.c_str(), "all", "h"));
  ASSERT_TRUE(printer->add("gone", "", "/tmp/test.ppd", tail.c_str(), "all", "h"));
  control("ctlFail", {"delete"});
  EXPECT_FALSE(printer->remove("gone"));
  EXPECT_EQ(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, printer->lastStatus);
  control("ctlClear", {""});
  // At the end only the queue still remembered is removed again.
  std::string err = stop();
  std::string final = err.substr(err.find("final log:\n"));
  EXPECT_NE(std::string::npos, final.find("printer-uri = ipp://localhost/printers/kept\n"));
  EXPECT_EQ(std::string::npos, final.find("printer-uri = ipp://localhost/printers/gone\n"));
}

TEST_F(RootCoprocessPrintingTest, QueuesAddedAndNotRemovedGoWithTheChannel)
{
  start(true);
  print::AddRemPrinter* printer = copro->printer.get();
  ASSERT_TRUE(printer->add("a", "", "/tmp/test.ppd", tail.c_str(), "all", "h"));
  ASSERT_TRUE(printer->add("b", "", "/tmp/test.ppd", tail.c_str(), "all", "h"));
  ASSERT_TRUE(printer->remove("b"));
  control("ctlSeed", {"foreign", "qel:/h/1000@5"});
  control("ctlClear", {""});
  std::string err = stop();
  // Each is looked at first: only a queue that still has the device URI
  // that it was given is removed.
  EXPECT_EQ("final log:\n"
            "connect /run/cups/cups.sock 631\n"
            "request 0x000b id 1 to /\n"
            "  operation charset attributes-charset = utf-8\n"
            "  operation language attributes-natural-language = de\n"
            "  operation uri printer-uri = ipp://localhost/printers/a\n"
            "  operation keyword requested-attributes = device-uri\n"
            "connect /run/cups/cups.sock 631\n"
            "request 0x4004 id 1 to /admin/\n"
            "  operation charset attributes-charset = utf-8\n"
            "  operation language attributes-natural-language = de\n"
            "  operation uri printer-uri = ipp://localhost/printers/a\n",
            err);
}

TEST_F(RootCoprocessPrintingTest, AnOpeningChildThatNeverAnswersIsRefusedAndServingGoesOn)
{
  start(true);
  Reply stuck = add("p1", tail, "/tmp/stuck.ppd");
  EXPECT_EQ(0, stuck.result);
  EXPECT_EQ(print::statusInternalError, stuck.status);
  // The stopped child was killed and reaped.
  EXPECT_EQ(std::vector<pid_t>(), ridotest::childrenOf(copro->pid));
  EXPECT_EQ("0", query("count"));
  Reply next = add("p1", tail);
  EXPECT_EQ(1, next.result);
  EXPECT_EQ(0, next.status);
  std::string err = stop();
  EXPECT_EQ(0u, err.find("RootCoprocessPrinting: openAsUser: the opening process did not answer "
                         "in time\nfinal log:\n"))
      << err;
}

TEST_F(RootCoprocessPrintingTest, TidyAnswersOneWithThePreviousStatus)
{
  start(true);
  Reply refused = copro->send("printerRem", {"missing"});
  EXPECT_EQ(print::statusNotAuthorized, refused.status);
  print::AddRemPrinter* printer = copro->printer.get();
  printer->tidy();
  EXPECT_TRUE(copro->printer->result);
  EXPECT_EQ(print::statusNotAuthorized, printer->lastStatus);
}

TEST_F(RootCoprocessPrintingTest, ABodyCutShortIsAnsweredAndReported)
{
  start(true);
  Reply r = copro->send("printerAdd", {"p1", "Office"});
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(print::statusInternalError, r.status);
  // The channel goes on.
  Reply tidy = copro->send("printerTidy", {});
  EXPECT_EQ(1, tidy.result);
  std::string err = stop();
  EXPECT_EQ(0u, err.find("RootCoprocessPrinting: End of message\nfinal log:\n")) << err;
}

TEST_F(RootCoprocessPrintingTest, AFloodOfMalformedMessagesWritesAFewLinesThatCountTheRest)
{
  start(true);
  // Each fails before CUPS is asked anything, so the core could have root
  // write a line per message for as long as it likes.
  for (int i = 0; i < 200; i++) {
    Reply r = copro->send("printerAdd", {"p1"});
    EXPECT_EQ(print::statusInternalError, r.status);
  }
  // After a quiet spell of a period, the next failure's line comes after
  // one that counts those not written.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  copro->send("printerAdd", {"p1"});
  std::string err = stop();
  std::string line = "RootCoprocessPrinting: End of message\n";
  size_t lines = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
    lines++;
  EXPECT_GE(lines, 2u) << err;
  EXPECT_LE(lines, 20u) << err;
  size_t count = err.find(" more failures were not written\n");
  ASSERT_NE(std::string::npos, count) << err;
  size_t begin = err.rfind("RootCoprocessPrinting: ", count);
  long notWritten = std::stol(err.substr(begin + 23, count - begin - 23));
  // Every failure is either written or counted.
  EXPECT_EQ(201, static_cast<long>(lines) + notWritten) << err;
}

TEST_F(RootCoprocessPrintingTest, WithoutCupsEveryMessageFailsAndThePasswordCallbackIsTriedOnce)
{
  start(false);
  Reply first = copro->send("printerRem", {"p1"});
  EXPECT_EQ(0, first.result);
  EXPECT_EQ(print::statusInternalError, first.status);
  Reply second = copro->send("printerRem", {"p1"});
  EXPECT_EQ(print::statusInternalError, second.status);
  EXPECT_EQ("RootCoprocessPrinting: Function cupsSetPasswordCB not found in cups[2] library\n"
            "RootCoprocessPrinting: Function ippPort not found in cups[2] library\n",
            stop());
}

TEST_F(RootCoprocessPrintingTest, ThePasswordCallbackIsRegisteredOnceAndAnswersEmpty)
{
  start(true);
  copro->send("printerTidy", {});
  copro->send("printerRem", {"x"});
  std::string log = query("log");
  EXPECT_EQ(0u, log.find("password callback\n"));
  EXPECT_EQ(log.find("password callback"), log.rfind("password callback"));
  EXPECT_EQ("", query("password"));
}

}  // namespace
