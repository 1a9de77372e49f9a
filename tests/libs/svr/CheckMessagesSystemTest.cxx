// The check messages end to end: a non-root client process (as the X server
// is) with ROOT_COPROCESS_FD sends them through the factories' Ipc forms;
// a root child process serves them with the coprocess readers over real
// PAM, the blacklist and the syslog listener. The two `io::MsgIpc`
// channels meet on a socket pair.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/rdr/Exception.h"
#include "libs/svr/unix/PamConversation.h"
#include "libs/svr/unix/RootCoprocessUpc.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

using svrtest::contains;
using testsupport::splitLines;

namespace {

// A service file cannot name a module whose path holds white space, as the
// build tree's may.
std::string module()
{
  return svrtest::pamModuleCopy();
}

class CheckMessagesSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
    failures.reset(new svrtest::FailureFile());
    log.reset(new svrtest::SyslogListener());
  }

  // Starts the coprocess side with PamApplicationName set to `service`;
  // `setup` runs in it first. Returns the client's end of the pair.
  int startCoprocess(const std::string& service, const std::function<void()>& setup = nullptr)
  {
    int fds[2];
    createSocketPair(fds);
    std::fflush(nullptr);
    coprocess = fork();
    if (coprocess == 0) {
      close(fds[1]);
      log->enterPrivateLog();
      if (setup)
        setup();
      os::AppInfo::setApp("rdvtest-root");
      plat::Configuration::global().setParam("PamApplicationName", service.c_str(), 0);
      io::MsgIpc ipc(nullptr, "RootCoprocess", true);
      ipc.accept(new io::FdIo(fds[0], true, false, -1, -1, true));
      svr::UpcReaderList readers;
      svr::registerUpcReaders(&ipc, failures->uid, readers);
      svr::registerUacPamReader(&ipc, failures->uid, readers);
      for (;;) {
        try {
          ipc.readMessage();
        } catch (rdr::EndOfStream&) {
          _exit(0);
        } catch (plat::Exception& e) {
          std::fprintf(stderr, "RootCoprocess: %s\n", e.text);
          _exit(1);
        }
      }
    }
    close(fds[0]);
    return fds[1];
  }

  // The coprocess's exit status once the client has closed its end.
  int coprocessStatus()
  {
    int status = testsupport::waitChild(coprocess);
    coprocess = -1;
    return status;
  }

  // Runs the client as user 65534 on the channel with the given arguments.
  svrtest::ProgramResult client(int fd, const std::string& service,
                                std::vector<std::string> args)
  {
    std::vector<std::string> argv = {svrtest::clientCopy(), "-set",
                                     "PamApplicationName=" + service};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = svrtest::runProgram(argv, fd, std::to_string(fd).c_str(), true);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  void TearDown() override
  {
    if (coprocess > 0) {
      kill(coprocess, SIGKILL);
      testsupport::waitChild(coprocess);
    }
  }

  // The records of the readers, without those that PAM modules write
  // themselves. Only the coprocess's own: while the listener is the
  // machine's /dev/log, whatever else runs meanwhile logs there too.
  std::vector<std::string> records()
  {
    std::vector<std::string> ours;
    for (const std::string& r : log->records()) {
      if (r.find("pam_") != std::string::npos || r.find("rdvtest-root[") == std::string::npos)
        continue;
      if (r.find(": user ") != std::string::npos ||
          r.find(": authentication failure") != std::string::npos)
        ours.push_back(r);
    }
    return ours;
  }

  pid_t coprocess = -1;
  std::unique_ptr<svrtest::FailureFile> failures;
  std::unique_ptr<svrtest::SyslogListener> log;
};

}  // namespace

TEST_F(CheckMessagesSystemTest, RightAndWrongPasswordsThroughPamUnix)
{
  testsupport::TestAccount account("rdvt", "Corr3ct-horse");
  svrtest::PamService service("unix", "auth required pam_unix.so nodelay\n"
                                      "account required pam_unix.so\n");
  int fd = startCoprocess(service.name);
  auto r = client(fd, service.name,
                  {"pam", account.name, "Corr3ct-horse", "pam", account.name, "wrong", "uac",
                   account.name, "", "pam", "rdvnosuch", "x"});
  EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{"accepted " + account.name, "refused",
                                                      "accepted " + account.name, "refused"}))
      << r.err;
  EXPECT_EQ(coprocessStatus(), 0);
  // Two refusals counted; the success took its byte back; "UacPam" counts
  // nothing.
  EXPECT_EQ(failures->size(), 2);

  auto recs = records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_TRUE(svrtest::anyContains({recs[0]}, "rdvtest-root["));
  EXPECT_TRUE(svrtest::anyContains({recs[0]}, ": user " + account.name + " authenticated"));
  EXPECT_TRUE(svrtest::anyContains({recs[1]}, ": authentication failure"));
  EXPECT_TRUE(svrtest::anyContains({recs[2]}, ": user " + account.name + " authenticated"));
  EXPECT_TRUE(svrtest::anyContains({recs[3]}, ": authentication failure"));
  for (const std::string& rec : recs)
    EXPECT_EQ(rec.rfind("<85>", 0), 0u) << rec;
}

TEST_F(CheckMessagesSystemTest, CanonicalNamesAndAccountRules)
{
  std::string longName = "user=+1100";
  svrtest::PamService mapped("map", "auth required " + module() + " password=pw user=canonical%x\n"
                                    "account required " + module() + " deny\n");
  int fd = startCoprocess(mapped.name);
  auto r = client(fd, mapped.name,
                  {"-set", "PamAccountCheck=0", "pam", "login", "pw", "uac", "login", "pw"});
  // The coprocess applies its own PamAccountCheck (true) even when the
  // request does not ask for it.
  EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{"refused", "no check"})) << r.err;
  EXPECT_EQ(coprocessStatus(), 0);

  svrtest::PamService open("open", "auth required " + module() + " password=pw user=canonical%x\n"
                                   "account required " + module() + "\n");
  fd = startCoprocess(open.name);
  r = client(fd, open.name, {"pam", "login", "pw"});
  EXPECT_EQ(splitLines(r.out), std::vector<std::string>{"accepted canonical%x"}) << r.err;
  EXPECT_EQ(coprocessStatus(), 0);
  EXPECT_TRUE(svrtest::anyContains(records(), ": user canonical%x authenticated"));

  // An accepted name too long for the reply is answered as a refusal.
  svrtest::PamService huge("huge", "auth required " + module() + " password=pw " + longName + "\n");
  fd = startCoprocess(huge.name);
  r = client(fd, huge.name, {"-set", "PamAccountCheck=0", "pam", "login", "pw"});
  EXPECT_EQ(splitLines(r.out), std::vector<std::string>{"refused"}) << r.err;
  EXPECT_EQ(coprocessStatus(), 0);
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(svrtest::anyContains(recs, ": authentication failure"));
}

TEST_F(CheckMessagesSystemTest, PamMissingFallsBackToThePasswordFile)
{
  // The coprocess sees a password file with a real hash, and no PAM.
  testsupport::TempDir dir("rdvtest-passwd");
  std::string fixture = dir.file("passwd");
  {
    crypt_data data = {};
    std::string hash = crypt_r("Pa55word", "$6$rdvtestsalt$", &data);
    std::ofstream f(fixture);
    f << "root:x:0:0:root:/root:/bin/sh\n"
      << "rdvpwok:" << hash << ":3999001:100::/nonexistent:/usr/sbin/nologin\n";
  }
  int fd = startCoprocess("roridivez", [&]() {
    svrtest::bindPrivately(fixture, "/etc/passwd");
    svr::PamConversation::setLibrarySpec("/nonexistent/libpam.so.0");
  });
  auto r = client(fd, "roridivez",
                  {"pam", "rdvpwok", "Pa55word", "unix", "rdvpwok", "Pa55word", "unix", "rdvpwok",
                   "wrong", "etcpasswd", "root", "x", "etcpasswd", "rdvnosuch", "x"});
  EXPECT_EQ(splitLines(r.out),
            (std::vector<std::string>{"NotAvailable: pam_start pam_end pam_authenticate not found.",
                                      "accepted rdvpwok", "refused",
                                      "Exception []: Unable to get shadow password entry",
                                      "refused"}))
      << r.err;
  EXPECT_EQ(coprocessStatus(), 0);
  // Every attempt counts but the accepted one: three "UpcPam" errors, the
  // wrong password, the error of root's entry and the unknown name.
  EXPECT_EQ(failures->size(), 6);
  auto recs = log->records();
  EXPECT_TRUE(svrtest::anyContains(recs, ": user rdvpwok authenticated"));
  EXPECT_TRUE(svrtest::anyContains(
      recs, ": user/password check failed: getpwnam(rdvnosuch): account not found"));
}

TEST_F(CheckMessagesSystemTest, BlacklistAndRefusedServiceAreAnswered)
{
  svrtest::PamService service("bl", "auth required " + module() + " password=pw\n"
                                    "account required " + module() + "\n");
  failures->fill(10);
  int fd = startCoprocess(service.name);
  auto r = client(fd, service.name,
                  {"pam", "login", "pw", "etcpasswd", "login", "pw", "uac", "login", "x",
                   // another PAM stack is refused before the blacklist is
                   // consulted, and the coprocess carries on
                   "-set", "PamApplicationName=login", "pam", "root", "x", "uac", "root", "x"});
  EXPECT_EQ(splitLines(r.out),
            (std::vector<std::string>{"AuthFailure 13: Too many security failures",
                                      "AuthFailure 13: Too many security failures",
                                      "accepted login",
                                      "Exception []: Refused PAM application name 'login'",
                                      "Exception []: Refused PAM application name 'login'"}))
      << r.err;
  EXPECT_EQ(coprocessStatus(), 0);
  EXPECT_EQ(failures->size(), 10);
}

TEST_F(CheckMessagesSystemTest, OverLongFieldEndsTheCoprocess)
{
  svrtest::PamService service("long", "auth required " + module() + " password=pw\n");
  int fd = startCoprocess(service.name);
  std::string name256(256, 'n'), name257(257, 'n');
  auto r = client(fd, service.name,
                  {"-set", "PamAccountCheck=0", "pam", name256, "wrong", "pam", name257, "pw",
                   "pam", "login", "pw"});
  auto out = splitLines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.err;
  EXPECT_EQ(out[0], "refused");
  // No reply: the client's channel sees the end of the stream, and the
  // next request finds the peer gone.
  EXPECT_EQ(out[1].rfind("Exception [", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("Exception [", 0), 0u) << out[2];
  EXPECT_EQ(coprocessStatus(), 1);
  EXPECT_EQ(failures->size(), 1);
}

TEST_F(CheckMessagesSystemTest, ControlCharactersInUserNamesNeverReachPam)
{
  // pam_warn logs the user name as it came; the test module would accept
  // any name with the password.
  svrtest::PamService service("ctl", "auth required pam_warn.so\n"
                                     "auth required " + module() + " password=pw\n"
                                     "account required pam_warn.so\n"
                                     "account required " + module() + "\n");
  // Fewer counted refusals than arm the blacklist.
  const std::string& first = svrtest::forgingUserNames[0];
  std::vector<std::string> args = {"etcpasswd", first, "pw"};
  std::vector<std::string> expected = {"refused"};
  for (const std::string& name : svrtest::forgingUserNames) {
    args.insert(args.end(), {"pam", name, "pw", "uac", name, ""});
    expected.insert(expected.end(), {"refused", "refused"});
  }
  args.insert(args.end(), {"pam", "login", "pw"});
  expected.push_back("accepted login");
  int fd = startCoprocess(service.name);
  auto r = client(fd, service.name, args);
  EXPECT_EQ(splitLines(r.out), expected) << r.err;
  EXPECT_EQ(coprocessStatus(), 0);

  // Counted as the wrong passwords they stand for ("UacPam" counts
  // nothing), and answered in the log as refusals.
  size_t counted = svrtest::forgingUserNames.size() + 1;
  EXPECT_EQ(failures->size(), static_cast<long long>(counted));
  std::vector<std::string> all = log->records();
  size_t failed = 0;
  for (const std::string& rec : all)
    if (rec.find("rdvtest-root[") != std::string::npos && rec.find("pam_") == std::string::npos &&
        rec.find(": authentication failure") != std::string::npos)
      failed++;
  EXPECT_EQ(failed, 2 * svrtest::forgingUserNames.size() + 1);
  // PAM's records reach the listener (the plain name's), and nothing of
  // the others does.
  EXPECT_TRUE(svrtest::anyContains(all, "user=[login]"));
  EXPECT_FALSE(svrtest::anyContains(all, "forged"));
}
