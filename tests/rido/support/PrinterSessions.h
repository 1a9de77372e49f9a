// Fixtures of the printer-sharing system tests: the test program's own CUPS
// server, and sessions of one or two users, each with a printing coprocess
// of its own (PrintingCoprocess), checked with the CUPS tools.
//
// Only the system tests include it: their program builds the CUPS library
// whose deletes wait at gates (RIDO_CUPS_GATE). The server is one for the
// whole program, so its state is kept in inline variables.

#ifndef TESTS_RIDO_SUPPORT_PRINTERSESSIONS_H
#define TESTS_RIDO_SUPPORT_PRINTERSESSIONS_H

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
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

// The processes that wait for the lock under which every coprocess adds
// and deletes by name: the proof that they wait, which no time that passes
// could give. A process opens the lock's file only to take the lock, and
// while it waits it tries again now and then, which leaves no mark in
// /proc/locks: so a process waits while it has the file open and /proc/locks
// shows it holding no lock on it.
inline int namesLockWaiters()
{
  struct stat names;
  if (stat("/var/run/roridivez-printers/names", &names) != 0)
    return 0;
  char id[64];
  snprintf(id, sizeof(id), " %02x:%02x:%lu ", major(names.st_dev), minor(names.st_dev),
           static_cast<unsigned long>(names.st_ino));
  // "1: POSIX  ADVISORY  WRITE <pid> <device:inode> 0 EOF", and "->" before
  // the kind for a process that the kernel holds waiting.
  std::set<long> holders;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos || line.find(id) == std::string::npos)
      continue;
    std::istringstream fields(line);
    std::string number, kind, mode, access;
    long pid = 0;
    fields >> number >> kind >> mode >> access >> pid;
    holders.insert(pid);
  }
  int waiters = 0;
  DIR* proc = opendir("/proc");
  if (!proc)
    return 0;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || holders.count(pid))
      continue;
    std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds)
      continue;
    while (dirent* f = readdir(fds)) {
      struct stat st;
      if (f->d_name[0] != '.' && stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 &&
          st.st_dev == names.st_dev && st.st_ino == names.st_ino) {
        waiters++;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return waiters;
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

  // A session of the user; more runs in its coprocess before the reader
  // exists.
  std::unique_ptr<PrintingCoprocess> session(uid_t user,
                                             const std::function<void()>& more = nullptr)
  {
    return std::unique_ptr<PrintingCoprocess>(
        new PrintingCoprocess(static_cast<int>(user), [more](io::MsgIpc*) {
          os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
          if (more)
            more();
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
