// Fixtures of the printer-sharing system tests: the test program's own CUPS
// server, and sessions of one or two users, each with a printing coprocess
// of its own (PrintingCoprocess), checked with the CUPS tools.
//
// Only the system tests include it: their program builds the CUPS library
// whose deletes wait at gates (RIDO_CUPS_GATE). The server is one for the
// whole program, so its state is kept in inline variables.

#ifndef TESTS_RIDO_SUPPORT_PRINTERSESSIONS_H
#define TESTS_RIDO_SUPPORT_PRINTERSESSIONS_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib1/os/AppInfo.h"
#include "tests/rido/support/PrintingCoprocess.h"
#include "tests/rido/support/PrivateCupsd.h"
#include "tests/support/TestAccount.h"

namespace ridotest {

inline PrivateCupsd* cupsd = nullptr;
inline std::string cupsdMissing;
inline bool cupsdTried = false;
// The CUPS library whose deletes wait at gates, loaded while the build tree
// can be seen: the server's private /tmp may hide it, and a coprocess's
// later load by the same path finds this copy. Loaded locally, so that
// nothing in this process calls it.
inline void* cupsGateLibrary = nullptr;

// One server for the test program, in its private namespace. Started by the
// first test that needs it, not for the whole program: entering the
// namespace puts a private /tmp over the machine's, which the other tests of
// this program (the set-user-ID installs) must not see.
inline void startCupsd()
{
  if (cupsdTried)
    return;
  cupsdTried = true;
  cupsGateLibrary = dlopen(RIDO_CUPS_GATE, RTLD_LAZY | RTLD_LOCAL);
  cupsd = new PrivateCupsd;
  if (!cupsd->start(&cupsdMissing)) {
    delete cupsd;
    cupsd = nullptr;
  }
}

class CupsdEnvironment : public ::testing::Environment {
public:
  void TearDown() override
  {
    delete cupsd;
    cupsd = nullptr;
  }
};

inline ::testing::Environment* const cupsdEnvironment =
    ::testing::AddGlobalTestEnvironment(new CupsdEnvironment);

inline bool hasDevice(const std::string& name, const std::string& uri)
{
  return PrivateCupsd::devices().find("device for " + name + ": " + uri + "\n") !=
         std::string::npos;
}

inline bool hasQueue(const std::string& name)
{
  return PrivateCupsd::devices().find("device for " + name + ": ") != std::string::npos;
}

class CupsTest : public ::testing::Test {
protected:
  typedef PrintingCoprocess::Reply Reply;

  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root for the private CUPS server";
    startCupsd();
    // As root, a CUPS server that cannot be had is a failure, not a skip.
    ASSERT_NE(nullptr, cupsd) << cupsdMissing;
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    uid = static_cast<int>(pw->pw_uid);
    owner = std::to_string(uid);
  }

  void startCoprocess()
  {
    copro.reset(new PrintingCoprocess(uid, [](io::MsgIpc*) {
      os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
    }));
  }

  // Ends the coprocess and returns what it wrote on standard error.
  std::string stopCoprocess()
  {
    EXPECT_EQ(0, copro->finish());
    std::string err = copro->childErr;
    copro.reset();
    return err;
  }

  int uid = -1;
  std::string owner;
  std::unique_ptr<PrintingCoprocess> copro;
};

// Two users, and several sessions of one of them, each session with a
// coprocess of its own, as when a user runs several desktops.
class TwoUsersTest : public CupsTest {
protected:
  void SetUp() override
  {
    CupsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    a.reset(new testsupport::TestAccount("rdpa", "Pr1nter-A"));
    b.reset(new testsupport::TestAccount("rdpb", "Pr1nter-B"));
  }

  std::unique_ptr<PrintingCoprocess> session(uid_t user)
  {
    return std::unique_ptr<PrintingCoprocess>(
        new PrintingCoprocess(static_cast<int>(user), [](io::MsgIpc*) {
          os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
        }));
  }

  // Ends the session, which removes what it added; it must end cleanly.
  static void end(std::unique_ptr<PrintingCoprocess>& s)
  {
    EXPECT_EQ(0, s->finish()) << s->childErr;
    s.reset();
  }

  static std::string tailOf(uid_t user, int socket)
  {
    return std::to_string(user) + "@" + std::to_string(socket);
  }

  static Reply add(PrintingCoprocess* s, const std::string& name, const std::string& tail,
                   const std::string& ppd = PrivateCupsd::ppd)
  {
    return s->send("printerAdd", {name, "", ppd, tail, "all", "h"});
  }

  // The shared queues that CUPS holds for the user.
  static int queuesOf(uid_t user)
  {
    std::string devices = PrivateCupsd::devices();
    std::string owner = ": qel:/h/" + std::to_string(user) + "@";
    int n = 0;
    for (size_t at = devices.find(owner); at != std::string::npos;
         at = devices.find(owner, at + 1))
      n++;
    return n;
  }

  std::unique_ptr<testsupport::TestAccount> a, b;
};

}  // namespace ridotest

#endif
