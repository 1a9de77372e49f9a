// Printer sharing against a real CUPS server that the test starts: the
// binding with the real client library, and the printer messages through
// the coprocess's reader in a forked child, checked with the CUPS tools.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "lib1/rdr/InStream.h"
#include "rido/AddRemPrinterDirect.h"
#include "rido/CupsAdmin.h"
#include "rido/CupsApi.h"
#include "rido/PrinterMessages.h"
#include "rido/ProbeAsUser.h"
#include "rido/RootCoprocessPrinting.h"
#include "rido/SharedPrinterLock.h"
#include "tests/rido/support/PrinterSessions.h"
#include "tests/rido/support/PrintingCoprocess.h"
#include "tests/rido/support/PrivateCupsd.h"
#include "tests/support/Deadline.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

namespace {

using ridotest::PrintingCoprocess;
using ridotest::PrivateCupsd;

typedef PrintingCoprocess::Reply Reply;

using ridotest::CupsTest;
using ridotest::cupsGateLibrary;
using ridotest::hasDevice;
using ridotest::hasQueue;
using ridotest::namesLockWaiters;
using ridotest::TwoUsersTest;
using testsupport::waitUntil;

typedef std::chrono::steady_clock Clock;

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void lpadmin(const std::string& name, const std::string& uri)
{
  std::string out;
  EXPECT_EQ(0, PrivateCupsd::run({"lpadmin", "-p", name, "-v", uri, "-P", PrivateCupsd::ppd, "-E"},
                                 &out))
      << out;
}

// ---------------------------------------------------------------------------
// The binding with the real client library.

typedef CupsTest CupsAdminSystemTest;

TEST_F(CupsAdminSystemTest, RequestsWorkWithTheRealLibrary)
{
  EXPECT_IN_CHILD([] {
    clearenv();
    EXPECT_TRUE(cups::isCupsAvailable());
    bool notFound = false;
    EXPECT_EQ(nullptr, cups::cupsGetDeviceUri("rido_unknown", &notFound));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(IPP_STATUS_ERROR_NOT_FOUND, cups::cupsLastError());

    ASSERT_TRUE(cups::cupsAddPrinter("rido_b1", "Desk", PrivateCupsd::ppd, "1000@7", "alice", "h"));
    EXPECT_EQ(IPP_STATUS_OK, cups::cupsLastError());
    std::unique_ptr<char[]> uri(cups::cupsGetDeviceUri("rido_b1", &notFound));
    ASSERT_NE(nullptr, uri.get());
    EXPECT_STREQ("qel:/h/1000@7", uri.get());
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(hasDevice("rido_b1", "qel:/h/1000@7"));

    EXPECT_TRUE(cups::cupsSetAllowedUsers("rido_b1", "bob"));
    std::string out;
    PrivateCupsd::run({"lpstat", "-l", "-p", "rido_b1"}, &out);
    EXPECT_NE(std::string::npos, out.find("Users allowed:\n\t\tbob\n")) << out;

    EXPECT_TRUE(cups::cupsRemovePrinter("rido_b1"));
    EXPECT_EQ(IPP_STATUS_OK, cups::cupsLastError());
    EXPECT_FALSE(hasQueue("rido_b1"));
  });
}

// ---------------------------------------------------------------------------
// The printer messages through the coprocess.

typedef CupsTest PrinterSharingSystemTest;

TEST_F(PrinterSharingSystemTest, AddRestrictRemove)
{
  startCoprocess();
  print::AddRemPrinter* printer = copro->printer.get();
  std::string tail = owner + "@5";
  ASSERT_TRUE(printer->add("rido_p1", "Office", PrivateCupsd::ppd, tail.c_str(), "alice", "h"));
  EXPECT_EQ(0, printer->lastStatus);
  EXPECT_TRUE(hasDevice("rido_p1", "qel:/h/" + tail));

  // The name is taken now.
  EXPECT_FALSE(printer->add("rido_p1", "Office", PrivateCupsd::ppd, tail.c_str(), "all", "x"));
  EXPECT_EQ(print::statusBusy, printer->lastStatus);
  EXPECT_TRUE(hasDevice("rido_p1", "qel:/h/" + tail));

  EXPECT_TRUE(printer->setAllowed("rido_p1", "bob"));
  std::string out;
  PrivateCupsd::run({"lpstat", "-l", "-p", "rido_p1"}, &out);
  EXPECT_NE(std::string::npos, out.find("Users allowed:\n\t\tbob\n")) << out;

  EXPECT_TRUE(printer->remove("rido_p1"));
  EXPECT_EQ(0, printer->lastStatus);
  EXPECT_FALSE(hasQueue("rido_p1"));
  EXPECT_EQ("", stopCoprocess());
}

TEST_F(PrinterSharingSystemTest, OthersQueuesAreNotTouched)
{
  lpadmin("rido_foreign", "qel:/h/4242@5");
  lpadmin("rido_plain", "other:/x");
  startCoprocess();
  for (const char* name : {"rido_foreign", "rido_plain", "rido_missing"}) {
    Reply rem = copro->send("printerRem", {name});
    EXPECT_EQ(0, rem.result);
    EXPECT_EQ(print::statusNotAuthorized, rem.status);
    Reply set = copro->send("printerSetAllowed", {name, "mallory"});
    EXPECT_EQ(print::statusNotAuthorized, set.status);
  }
  Reply other = copro->send("printerAdd", {"rido_p2", "", PrivateCupsd::ppd, "4242@5", "all", "h"});
  EXPECT_EQ(print::statusNotAuthorized, other.status);
  EXPECT_EQ("", stopCoprocess());
  EXPECT_TRUE(hasDevice("rido_foreign", "qel:/h/4242@5"));
  EXPECT_TRUE(hasDevice("rido_plain", "other:/x"));
  EXPECT_FALSE(hasQueue("rido_p2"));
}

TEST_F(PrinterSharingSystemTest, APpdTheOwnerCannotReadIsRefused)
{
  std::string secret = std::string(PrivateCupsd::dir) + "/secret.ppd";
  std::string fifo = std::string(PrivateCupsd::dir) + "/fifo.ppd";
  std::string text;
  ASSERT_EQ(0, PrivateCupsd::run({"cp", PrivateCupsd::ppd, secret}, &text)) << text;
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  startCoprocess();
  std::string tail = owner + "@5";
  for (const std::string& ppd : {secret, fifo}) {
    Reply r = copro->send("printerAdd", {"rido_p3", "", ppd, tail, "all", "h"});
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(print::statusInternalError, r.status);
  }
  EXPECT_EQ("RootCoprocessPrinting: open(" + secret + "): Permission denied (13)\n" +
                "RootCoprocessPrinting: " + fifo + " is not a regular file\n",
            stopCoprocess());
  EXPECT_FALSE(hasQueue("rido_p3"));
}

TEST_F(PrinterSharingSystemTest, QueuesAddedAndNotRemovedGoWithTheCoprocess)
{
  startCoprocess();
  print::AddRemPrinter* printer = copro->printer.get();
  std::string tail = owner + "@6";
  ASSERT_TRUE(printer->add("rido_p4", "", PrivateCupsd::ppd, tail.c_str(), "all", "h"));
  ASSERT_TRUE(printer->add("rido_p5", "", PrivateCupsd::ppd, tail.c_str(), "all", "h"));
  lpadmin("rido_foreign", "qel:/h/4242@6");
  EXPECT_TRUE(hasQueue("rido_p4"));
  EXPECT_EQ("", stopCoprocess());
  EXPECT_FALSE(hasQueue("rido_p4"));
  EXPECT_FALSE(hasQueue("rido_p5"));
  EXPECT_TRUE(hasQueue("rido_foreign"));
}

// A rendezvous directory of a user, as that user's session makes it. A
// step of the set-up that fails throws, which fails the test: a socket that
// was never made would pass every "removed" check below.
class Rendezvous {
public:
  explicit Rendezvous(uid_t uid) : uid(uid), dir("/tmp/.qel-" + std::to_string(uid))
  {
    check(mkdir(dir.c_str(), 0700), "mkdir " + dir);
    check(chown(dir.c_str(), uid, uid), "chown " + dir);
  }
  // The next test may make a directory for the same user ID.
  ~Rendezvous()
  {
    for (int fd : listeners)
      close(fd);
    for (const std::string& name : made)
      unlink(path(name).c_str());
    rmdir(dir.c_str());
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // A socket that somebody listens on, or (listen false) one whose owner
  // has gone, or that its owner holds without listening (held).
  void socket(const std::string& name, bool listen, bool held = false)
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd < 0 ? -1 : 0, "socket");
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path(name).c_str());
    check(bind(fd, (struct sockaddr*)&addr, sizeof(addr)), "bind " + path(name));
    made.push_back(name);
    check(lchown(path(name).c_str(), uid, uid), "lchown " + path(name));
    if (listen)
      check(::listen(fd, 5), "listen " + path(name));
    if (listen || held) {
      listeners.push_back(fd);
    } else {
      close(fd);
    }
  }

  uid_t uid;
  std::string dir;
  std::vector<int> listeners;
  std::vector<std::string> made;

private:
  static void check(int rv, const std::string& what)
  {
    if (rv != 0)
      throw std::runtime_error(what + ": " + strerror(errno));
  }
};

bool present(const std::string& path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A process that makes sockets with make (which may give up root's
// identity on the way) and holds them while the object lives, or until
// the process that made the object ends. A make that fails throws, which
// fails the test: sockets that were never made would fool nothing.
class SocketHolder {
public:
  explicit SocketHolder(const std::function<bool()>& make) : pid(-1)
  {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    pid = testsupport::forkChild([&make, ready] {
      close(ready[0]);
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !make()) {
        fprintf(stderr, "the holder failed: %s\n", strerror(errno));
        return 1;
      }
      char c = 1;
      if (write(ready[1], &c, 1) != 1)
        return 1;
      for (;;)
        pause();
    });
    close(ready[1]);
    char c;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (pid < 0 || n != 1) {
      stop();
      throw std::runtime_error("the holder did not make its sockets");
    }
  }
  ~SocketHolder() { stop(); }
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;

  // Gives root's identity up for the account's, in the holder.
  static bool become(const testsupport::TestAccount& account)
  {
    return setgroups(0, nullptr) == 0 && setgid(account.gid) == 0 && setuid(account.uid) == 0;
  }

  // A listening socket bound at the address, left open in the holder.
  static bool listenAt(const struct sockaddr_un& addr, socklen_t length)
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), length) == 0 &&
           listen(fd, 5) == 0;
  }
  static bool listenAt(const std::string& path)
  {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
      return false;
    memcpy(addr.sun_path, path.data(), path.size());
    return listenAt(addr, sizeof(addr));
  }
  // At the abstract name, which may hold any byte.
  static bool listenAtAbstract(const std::string& name)
  {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(addr.sun_path))
      return false;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    return listenAt(addr, offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
  }

private:
  void stop()
  {
    if (pid < 0)
      return;
    kill(pid, SIGKILL);
    testsupport::waitChild(pid);
    pid = -1;
  }

  pid_t pid;
};

TEST_F(PrinterSharingSystemTest, TidyRemovesDeadSharedQueuesOfEveryUser)
{
  // Another user, and one whose session left no directory at all: IDs that
  // no account has.
  std::vector<uid_t> ids = testsupport::unusedIds(2);
  std::string otherId = std::to_string(ids[0]);
  std::string gone = std::to_string(ids[1]);
  Rendezvous mine(uid);
  Rendezvous other(ids[0]);
  mine.socket("print.8", true);
  mine.socket("print.7", false);
  mine.socket("print.7.1", false);
  other.socket("print.10", true);
  other.socket("print.9", false);
  other.socket("print.99", false);
  other.socket("other.7", false);
  ASSERT_EQ(0, symlink(other.path("print.9").c_str(), other.path("print.11").c_str()));
  ASSERT_EQ(0, symlink(other.path("print.10").c_str(), other.path("print.12").c_str()));
  other.made.insert(other.made.end(), {"print.11", "print.12"});

  startCoprocess();
  print::AddRemPrinter* printer = copro->printer.get();
  ASSERT_TRUE(printer->add("rido_live", "", PrivateCupsd::ppd, (owner + "@8").c_str(), "all", "h"));
  ASSERT_TRUE(printer->add("rido_dead", "", PrivateCupsd::ppd, (owner + "@7").c_str(), "all", "h"));
  ASSERT_TRUE(
      printer->add("rido_dotted", "", PrivateCupsd::ppd, (owner + "@7.1").c_str(), "all", "h"));
  // A queue that this coprocess added with a live socket, deleted behind its
  // back and made again by another user with a dead one: dead, whoever
  // made it.
  ASSERT_TRUE(printer->add("rido_taken", "", PrivateCupsd::ppd, (owner + "@8").c_str(), "all", "h"));
  std::string text;
  ASSERT_EQ(0, PrivateCupsd::run({"lpadmin", "-x", "rido_taken"}, &text)) << text;
  lpadmin("rido_taken", "qel:/h/" + otherId + "@9");
  lpadmin("rido_other_live", "qel:/h/" + otherId + "@10");
  lpadmin("rido_other_dead", "qel:/h/" + otherId + "@9");
  lpadmin("rido_nodir", "qel:/h/" + gone + "@1");
  // A link where the socket should be is no live socket, even when it
  // leads to one.
  lpadmin("rido_linked", "qel:/h/" + otherId + "@11");
  lpadmin("rido_linked_live", "qel:/h/" + otherId + "@12");
  // Not shared printers: another scheme, and an owner that is no user ID.
  lpadmin("rido_plain", "other:/x");
  lpadmin("rido_odd", "qel:/h/0" + otherId + "@9");

  Reply tidy = copro->send("printerTidy", {});
  EXPECT_EQ(1, tidy.result);

  for (const char* kept : {"rido_live", "rido_other_live", "rido_plain", "rido_odd"})
    EXPECT_TRUE(hasQueue(kept)) << kept;
  for (const char* gone :
       {"rido_dead", "rido_dotted", "rido_taken", "rido_other_dead", "rido_nodir", "rido_linked",
        "rido_linked_live"})
    EXPECT_FALSE(hasQueue(gone)) << gone;
  EXPECT_TRUE(present(mine.path("print.8")));
  EXPECT_TRUE(present(other.path("print.10")));
  EXPECT_FALSE(present(mine.path("print.7")));
  EXPECT_FALSE(present(mine.path("print.7.1")));
  EXPECT_FALSE(present(other.path("print.9")));
  EXPECT_FALSE(present(other.path("print.99")));
  // Only dead print sockets are removed: not other endpoints, not links.
  EXPECT_TRUE(present(other.path("other.7")));
  EXPECT_TRUE(present(other.path("print.11")));
  EXPECT_TRUE(present(other.path("print.12")));

  // The dead queue was forgotten: at the end only the live one is removed.
  EXPECT_EQ("", stopCoprocess());
  EXPECT_FALSE(hasQueue("rido_live"));
  EXPECT_TRUE(hasQueue("rido_other_live"));
}

typedef TwoUsersTest PrinterOwnersSystemTest;

TEST_F(PrinterOwnersSystemTest, ARefusedAddIsAFailureAndLeavesTheNameToOthers)
{
  // CUPS refuses a file that is no PPD file, and makes no queue.
  std::string notPpd = std::string(PrivateCupsd::dir) + "/not-a-ppd.txt";
  std::string text;
  ASSERT_EQ(0, PrivateCupsd::run({"sh", "-c", "echo plain text > " + notPpd}, &text)) << text;
  ASSERT_EQ(0, chmod(notPpd.c_str(), 0644));
  std::unique_ptr<PrintingCoprocess> sa = session(a->uid);
  std::unique_ptr<PrintingCoprocess> sb = session(b->uid);

  Reply refused = add(sa.get(), "sharedq", tailOf(a->uid, 5), notPpd);
  EXPECT_EQ(0, refused.result);
  // CUPS's own status, not one of the coprocess's.
  EXPECT_EQ(IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, refused.status);
  EXPECT_FALSE(hasQueue("sharedq"));

  Reply taken = add(sb.get(), "sharedq", tailOf(b->uid, 6));
  EXPECT_EQ(1, taken.result);
  EXPECT_EQ(0, taken.status);
  // A never had the queue, so its end leaves B's alone.
  end(sa);
  EXPECT_TRUE(hasDevice("sharedq", "qel:/h/" + tailOf(b->uid, 6)));
  end(sb);
  EXPECT_FALSE(hasQueue("sharedq"));
}

TEST_F(PrinterOwnersSystemTest, AQueueDeletedBehindItsBackAndMadeAgainIsNotRemoved)
{
  enum Deleter { administrator, othersTidy };
  enum Maker { otherUser, ownOtherSession };
  struct Case {
    const char* what;
    Deleter deleter;
    Maker maker;
    // Whether A asks to remove the name before its session ends.
    bool askToRemove;
  } cases[] = {
      {"administrator, other user", administrator, otherUser, false},
      {"other user's tidy, other user", othersTidy, otherUser, false},
      {"administrator, own other session", administrator, ownOtherSession, false},
      {"administrator, own other session, removal asked", administrator, ownOtherSession, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PrintingCoprocess> sa = session(a->uid);
    std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
    std::unique_ptr<PrintingCoprocess> sa2 = session(a->uid);
    // Nothing listens on A's print socket, so a tidy finds the queue dead.
    ASSERT_EQ(1, add(sa.get(), "sharedq", tailOf(a->uid, 5)).result);
    if (c.deleter == administrator) {
      std::string out;
      ASSERT_EQ(0, PrivateCupsd::run({"lpadmin", "-x", "sharedq"}, &out)) << out;
    } else {
      ASSERT_EQ(1, sb->send("printerTidy", {}).result);
    }
    ASSERT_FALSE(hasQueue("sharedq"));

    PrintingCoprocess* maker = c.maker == otherUser ? sb.get() : sa2.get();
    std::string tail = tailOf(c.maker == otherUser ? b->uid : a->uid, 6);
    ASSERT_EQ(1, add(maker, "sharedq", tail).result);
    if (c.askToRemove) {
      Reply rem = sa->send("printerRem", {"sharedq"});
      EXPECT_EQ(0, rem.result);
      EXPECT_EQ(print::statusNotAuthorized, rem.status);
    }
    end(sa);
    EXPECT_TRUE(hasDevice("sharedq", "qel:/h/" + tail));
    end(sa2);
    end(sb);
    EXPECT_FALSE(hasQueue("sharedq"));
  }
}

TEST_F(PrinterOwnersSystemTest, OneUsersSessionsTogetherHoldABoundedNumberOfQueues)
{
  const int bound = print::maxSharedPrintersPerUser;
  const int sessions = 4;
  std::vector<std::unique_ptr<PrintingCoprocess>> own;
  for (int i = 0; i < sessions; i++)
    own.push_back(session(a->uid));
  int made = 0;
  auto name = [](int n) { return "rido_cap_" + std::to_string(n); };

  // One after another, taking turns, up to a few places below the bound.
  const int concurrentPlaces = 8;
  for (; made < bound - concurrentPlaces; made++)
    ASSERT_EQ(1, add(own[made % sessions].get(), name(made), tailOf(a->uid, made)).result)
        << made;

  // Then every session asks for several at once: exactly the places left
  // are given, however the sessions' requests interleave.
  const int perSession = 4;
  for (int i = 0; i < sessions; i++) {
    for (int j = 0; j < perSession; j++) {
      int n = made + i * perSession + j;
      own[i]->post("printerAdd", {name(n), "", PrivateCupsd::ppd, tailOf(a->uid, n), "all", "h"});
    }
  }
  int given = 0;
  for (int i = 0; i < sessions; i++) {
    for (int j = 0; j < perSession; j++) {
      Reply r = own[i]->collect();
      if (r.result == 1) {
        EXPECT_EQ(0, r.status);
        given++;
      } else {
        EXPECT_EQ(print::statusNotPossible, r.status);
      }
    }
  }
  EXPECT_EQ(concurrentPlaces, given);
  EXPECT_EQ(bound, queuesOf(a->uid));

  // Past the bound, in any session, and in a new one.
  std::unique_ptr<PrintingCoprocess> late = session(a->uid);
  for (PrintingCoprocess* s : {own[0].get(), late.get()}) {
    Reply refused = add(s, "rido_cap_extra", tailOf(a->uid, 999));
    EXPECT_EQ(0, refused.result);
    EXPECT_EQ(print::statusNotPossible, refused.status);
  }
  EXPECT_FALSE(hasQueue("rido_cap_extra"));

  // Another user is not held back.
  std::unique_ptr<PrintingCoprocess> other = session(b->uid);
  EXPECT_EQ(1, add(other.get(), "rido_cap_b", tailOf(b->uid, 1)).result);

  // A removal anywhere makes room anywhere.
  ASSERT_EQ(1, own[1]->send("printerRem", {name(1)}).result);
  EXPECT_EQ(1, add(late.get(), "rido_cap_extra", tailOf(a->uid, 999)).result);

  end(late);
  end(other);
  for (auto& s : own)
    end(s);
  EXPECT_EQ(0, queuesOf(a->uid));
  EXPECT_EQ(0, queuesOf(b->uid));
}

TEST_F(PrinterOwnersSystemTest, TwoUsersWhoAddOneNameAtOnceDoNotBothGetIt)
{
  std::unique_ptr<PrintingCoprocess> sa = session(a->uid);
  std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
  const int names = 8;
  auto name = [](int n) { return "rido_race_" + std::to_string(n); };
  for (int n = 0; n < names; n++) {
    sa->post("printerAdd", {name(n), "", PrivateCupsd::ppd, tailOf(a->uid, n), "all", "h"});
    sb->post("printerAdd", {name(n), "", PrivateCupsd::ppd, tailOf(b->uid, n), "all", "h"});
  }
  int wonByA = 0;
  for (int n = 0; n < names; n++) {
    SCOPED_TRACE(name(n));
    Reply ra = sa->collect();
    Reply rb = sb->collect();
    // Exactly one is told it has the queue, and has it; the other is told
    // that the name is taken.
    ASSERT_EQ(1, ra.result + rb.result);
    Reply lost = ra.result ? rb : ra;
    EXPECT_EQ(print::statusBusy, lost.status);
    uid_t winner = ra.result ? a->uid : b->uid;
    EXPECT_TRUE(hasDevice(name(n), "qel:/h/" + tailOf(winner, n)));
    wonByA += ra.result;
  }
  // Each session's end removes what it won, and only that.
  end(sa);
  EXPECT_EQ(0, queuesOf(a->uid));
  EXPECT_EQ(names - wonByA, queuesOf(b->uid));
  end(sb);
  EXPECT_EQ(0, queuesOf(b->uid));
}

TEST_F(PrinterOwnersSystemTest, TidyingIsNotFooledBySocketsOfOtherAccounts)
{
  // B's "rq" is dead: nothing listens on B's socket. A holds a socket that
  // a list of every socket of the machine would show listening at B's
  // socket's path; B's tidy removes the queue all the same.
  enum Trick { abstractName, nameInOwnDirectory, ownMountNamespace, directoryAtBsPlace };
  struct Case {
    const char* what;
    Trick trick;
  } cases[] = {
      // Names that hold a newline and then a whole line of the kernel's
      // list: a listening socket (flags 00010000) bound at B's path.
      {"an abstract socket whose name holds a forged line", abstractName},
      {"a socket in A's own directory whose path holds a forged line", nameInOwnDirectory},
      // As a user namespace lets an account make one; made here by root,
      // so that the row does not depend on whether the machine lets users
      // make namespaces.
      {"a socket at B's very path in A's own mount namespace", ownMountNamespace},
      // B has no directory: A made one in its place.
      {"a socket in a directory that A made at B's place", directoryAtBsPlace},
  };
  std::string bDir = "/tmp/.qel-" + std::to_string(b->uid);
  std::string bSocket = bDir + "/print.6";
  std::string forged = "x\n0: 2 0 10000 1 1 1 " + bSocket;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Rendezvous> bSockets;
    if (c.trick != directoryAtBsPlace)
      bSockets.reset(new Rendezvous(b->uid));
    Rendezvous aSockets(a->uid);
    // What the holder makes in a directory, removed after it has gone: a
    // name holds no slash, so the forged path's are directories of A's.
    std::vector<std::string> made;
    if (c.trick == nameInOwnDirectory) {
      std::string path = aSockets.dir + "/";
      for (size_t from = 0, slash; (slash = forged.find('/', from)) != std::string::npos;
           from = slash + 1)
        made.push_back(path += forged.substr(from, slash + 1 - from));
      made.push_back(aSockets.dir + "/" + forged);
    } else if (c.trick == directoryAtBsPlace) {
      made = {bDir + "/", bSocket};
    }
    {
      testsupport::TestAccount& attacker = *a;
      SocketHolder holder([&] {
        switch (c.trick) {
        case abstractName:
          return SocketHolder::become(attacker) && SocketHolder::listenAtAbstract(forged);
        case ownMountNamespace:
          return testsupport::enterPrivateMountNamespace() &&
                 testsupport::mountTmpfs("/tmp", "1777") && SocketHolder::become(attacker) &&
                 mkdir(bDir.c_str(), 0700) == 0 && SocketHolder::listenAt(bSocket);
        case nameInOwnDirectory:
        case directoryAtBsPlace:
          break;
        }
        if (!SocketHolder::become(attacker))
          return false;
        for (size_t i = 0; i + 1 < made.size(); i++) {
          if (mkdir(made[i].c_str(), 0700) != 0)
            return false;
        }
        return SocketHolder::listenAt(made.back());
      });
      std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
      ASSERT_EQ(1, add(sb.get(), "rq", tailOf(b->uid, 6)).result);
      EXPECT_EQ(1, sb->send("printerTidy", {}).result);
      EXPECT_FALSE(hasQueue("rq"));
      end(sb);
    }
    for (auto last = made.rbegin(); last != made.rend(); ++last)
      EXPECT_EQ(0, remove(last->c_str())) << *last;
  }
}

// Sockets that all fall in one bucket of the kernel's table of abstract
// unix sockets, held by processes of the account: abstract names of one
// length whose 16-bit words have one one's-complement sum (two words that
// always add up to the same value), which the kernel folds into the
// bucket's number. Each process holds as many as the limit on descriptors
// lets it, raised as far as root may.
std::vector<std::unique_ptr<SocketHolder>> socketsInOneBucket(
    int count, const testsupport::TestAccount& account)
{
  struct rlimit limit;
  rlim_t wanted = static_cast<rlim_t>(count) + 64;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw std::runtime_error("getrlimit failed");
  if (limit.rlim_max < wanted) {
    struct rlimit raised = {wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 1024)
    throw std::runtime_error("cannot raise the limit on descriptors");
  const int each = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 64, count));
  std::vector<std::unique_ptr<SocketHolder>> holders;
  for (int first = 0; first < count; first += each) {
    int last = std::min(first + each, count);
    holders.emplace_back(new SocketHolder([&account, first, last] {
      if (!SocketHolder::become(account))
        return false;
      for (int i = first; i < last; i++) {
        const unsigned sum = 65000;
        unsigned word = static_cast<unsigned>(i);
        unsigned rest = sum - word;
        const char name[] = {'x', static_cast<char>(word & 0xff), static_cast<char>(word >> 8),
                             static_cast<char>(rest & 0xff), static_cast<char>(rest >> 8)};
        if (!SocketHolder::listenAtAbstract(std::string(name, sizeof(name))))
          return false;
      }
      return true;
    }));
  }
  return holders;
}

TEST_F(PrinterOwnersSystemTest, ATidyHoldsTheNamesLockBrieflyWhateverItsUserDoes)
{
  // A's 32 queues (as many as A may have) all look dead, and A's tidy
  // waits for the names lock with B's add behind it; from the moment the
  // lock is free, both are answered within about a second (asserted with
  // room for a loaded machine), whatever A has done to make the checks
  // under the lock slow.
  struct Case {
    const char* what;
    int sockets;
    bool probesStop;
  } cases[] = {
      {"A holds tens of thousands of sockets in one bucket of the kernel's table", 40000, false},
      {"every probe of A's sockets stops before it answers", 0, true},
  };
  const int queues = print::maxSharedPrintersPerUser;
  const double bound = 3;
  auto name = [](int n) { return "rido_slow_" + std::to_string(n); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto inOwnNetwork = [&] {
      // The sockets, and everything that reads their list, in a network
      // namespace of the test's own; the CUPS server is reached by its
      // path all the same.
      ASSERT_EQ(0, unshare(CLONE_NEWNET)) << strerror(errno);
      std::vector<std::unique_ptr<SocketHolder>> held = socketsInOneBucket(c.sockets, *a);
      std::unique_ptr<PrintingCoprocess> sa =
          session(a->uid, c.probesStop ? std::function<void()>([] {
            print::probeAsUserBeforeAnswer = [](const char*) { raise(SIGSTOP); };
          })
                                       : nullptr);
      std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
      for (int n = 0; n < queues; n++)
        ASSERT_EQ(1, add(sa.get(), name(n), tailOf(a->uid, n)).result) << n;

      Clock::time_point freed;
      {
        print::SharedPrinterLock names{print::SharedPrinterLock::EveryName()};
        sa->post("printerTidy", {});
        ASSERT_TRUE(waitUntil([] { return namesLockWaiters() == 1; }));
        sb->post("printerAdd", {"rido_b", "", PrivateCupsd::ppd, tailOf(b->uid, 1), "all", "h"});
        ASSERT_TRUE(waitUntil([] { return namesLockWaiters() == 2; }));
        freed = Clock::now();
      }
      double tidied = -1, added = -1;
      ASSERT_TRUE(waitUntil(
          [&] {
            if (tidied < 0 && sa->replyArrived())
              tidied = secondsSince(freed);
            if (added < 0 && sb->replyArrived())
              added = secondsSince(freed);
            return tidied >= 0 && added >= 0;
          },
          5));
      EXPECT_LT(tidied, bound) << "s from the lock's release to the tidy's answer";
      EXPECT_LT(added, bound) << "s from the lock's release to the add's answer";
      EXPECT_EQ(1, sa->collect().result);
      EXPECT_EQ(1, sb->collect().result);
      // The tidy judged, and removed, what it could judge.
      if (c.probesStop)
        EXPECT_EQ(queues, queuesOf(a->uid));
      else
        EXPECT_LT(queuesOf(a->uid), queues);
      end(sa);
      end(sb);
    };
    EXPECT_IN_CHILD(inOwnNetwork);
  }
}

// ---------------------------------------------------------------------------
// An act on a queue that was judged by its device URI (a delete, a change
// of the users allowed), while other sessions delete the queue and make it
// again under the same name.

// Whether each session asked has been answered or certainly waits for the
// names lock. Answers are counted first: one that was answered waits no
// more, so none is counted twice.
bool settled(const std::vector<PrintingCoprocess*>& asked)
{
  int n = 0;
  for (PrintingCoprocess* s : asked)
    n += s->replyArrived();
  return n + namesLockWaiters() >= static_cast<int>(asked.size());
}

// The gate of the gating library for one printer, closed while the object
// lives (or until opened), so that a failed assertion cannot leave a
// coprocess waiting at it.
class ClosedGate {
public:
  ClosedGate(const testsupport::TempDir& dir, const std::string& printer)
    : closed(dir.file(printer + ".closed")), paused(dir.file(printer + ".paused"))
  {
    std::ofstream(closed).close();
    if (!present(closed))
      throw std::runtime_error("cannot close the gate " + closed);
  }
  ~ClosedGate() { open(); }
  ClosedGate(const ClosedGate&) = delete;
  ClosedGate& operator=(const ClosedGate&) = delete;

  // Until a request waits at the gate.
  bool waitPaused() const
  {
    return waitUntil([this] { return present(paused); });
  }
  // Lets the request that waits go on, and holds the next one.
  void letOneThrough() { unlink(paused.c_str()); }
  void open()
  {
    unlink(closed.c_str());
    unlink(paused.c_str());
  }

private:
  std::string closed;
  std::string paused;
};

// The direct form in a process of root's that has no coprocess: "directAdd"
// and "directRem" carry the fields of its add and remove and are answered
// as the printer messages are.
class DirectPrinter : private io::MsgIpc::Reader {
public:
  explicit DirectPrinter(io::MsgIpc* channel) : io::MsgIpc::Reader(channel)
  {
    channel->registerReader("directAdd", this);
    channel->registerReader("directRem", this);
  }

private:
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override
  {
    char f[6][256] = {};
    int fields = strcmp(name, "directAdd") == 0 ? 6 : 1;
    for (int i = 0; i < fields; i++)
      is->readString8Into(f[i]);
    bool ok = fields == 6 ? printer.add(f[0], f[1], f[2], f[3], f[4], f[5]) : printer.remove(f[0]);
    print::writePrinterResult(channel, ok, printer.lastStatus);
    return true;
  }

  print::AddRemPrinterDirect printer;
};

class QueueDeletionTest : public TwoUsersTest {
protected:
  void SetUp() override
  {
    TwoUsersTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_NE(nullptr, cupsGateLibrary) << "cannot load " RIDO_CUPS_GATE;
    gates.reset(new testsupport::TempDir("rido-gate"));
  }

  // A session whose requests wait at the gates in gates; more runs in it
  // before its reader exists.
  std::unique_ptr<PrintingCoprocess> gatedSession(
      uid_t user, const std::function<void(io::MsgIpc*)>& more = nullptr)
  {
    std::string dir = gates->path;
    return std::unique_ptr<PrintingCoprocess>(
        new PrintingCoprocess(static_cast<int>(user), [dir, more](io::MsgIpc* ch) {
          os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
          setenv("RIDO_CUPS_GATE", dir.c_str(), 1);
          cups::setLibrarySpec(RIDO_CUPS_GATE);
          if (more)
            more(ch);
        }));
  }

  // The users allowed to print to the queue, as CUPS lists them.
  static bool allows(const std::string& name, const std::string& users)
  {
    std::string out;
    PrivateCupsd::run({"lpstat", "-l", "-p", name}, &out);
    return out.find("Users allowed:\n\t\t" + users + "\n") != std::string::npos;
  }

  std::unique_ptr<testsupport::TempDir> gates;
};

TEST_F(QueueDeletionTest, ADeleteNeverTakesTheQueueThatANameWasGivenToMeanwhile)
{
  // A's session A1 has checked that "rq" is A's and is about to delete it.
  // Meanwhile A's other session asks to delete "rq" and then B to make
  // "rq" for itself: A1's delete must not take the queue that B is told it
  // has.
  enum Deletion { byName, atSessionEnd, byTidy, directByName };
  struct Case {
    const char* what;
    Deletion deletion;
    // The gate that holds A1, and the requests it lets through first.
    const char* gate;
    int through;
  } cases[] = {
      {"removal by name", byName, "rq", 0},
      {"removal at the session's end", atSessionEnd, "rq", 0},
      // Nothing listens on A's print socket, so the queue is dead.
      {"tidying", byTidy, "rq", 0},
      // Past its first judgement, with the queue looked up again.
      {"tidying, after its second look-up", byTidy, "rq.looked-up", 1},
      {"removal by name in a root process without a coprocess", directByName, "rq.looked-up", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PrintingCoprocess> a1 =
        c.deletion == directByName
            ? gatedSession(a->uid, [](io::MsgIpc* ch) { new DirectPrinter(ch); })
            : gatedSession(a->uid);
    std::unique_ptr<PrintingCoprocess> a2 = session(a->uid);
    std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
    std::vector<std::string> rq = {"rq", "", PrivateCupsd::ppd, tailOf(a->uid, 5), "all", "h"};
    ASSERT_EQ(1, a1->send(c.deletion == directByName ? "directAdd" : "printerAdd", rq).result);
    std::string bUri = "qel:/h/" + tailOf(b->uid, 6);

    ClosedGate gate(*gates, c.gate);
    if (c.deletion == byName)
      a1->post("printerRem", {"rq"});
    else if (c.deletion == directByName)
      a1->post("directRem", {"rq"});
    else if (c.deletion == atSessionEnd)
      a1->hangUp();
    else
      a1->post("printerTidy", {});
    ASSERT_TRUE(gate.waitPaused());
    for (int i = 0; i < c.through; i++) {
      gate.letOneThrough();
      ASSERT_TRUE(gate.waitPaused());
    }

    // Each has been answered or certainly waits for A1's delete before the
    // next one asks, and before A1 goes on.
    std::vector<PrintingCoprocess*> asked;
    a2->post("printerRem", {"rq"});
    asked.push_back(a2.get());
    ASSERT_TRUE(waitUntil([&asked] { return settled(asked); }));
    sb->post("printerAdd", {"rq", "", PrivateCupsd::ppd, tailOf(b->uid, 6), "all", "h"});
    asked.push_back(sb.get());
    ASSERT_TRUE(waitUntil([&asked] { return settled(asked); }));

    gate.open();
    if (c.deletion == atSessionEnd)
      EXPECT_EQ(0, a1->finish()) << a1->childErr;
    else
      EXPECT_EQ(1, a1->collect().result);
    // A1 deleted A's queue before A2 could: A2 finds none.
    Reply byA2 = a2->collect();
    EXPECT_EQ(0, byA2.result);
    EXPECT_EQ(print::statusNotAuthorized, byA2.status);
    // B is told that the name is taken (A's queue was still there when B
    // asked), or has the queue it is told it has.
    Reply byB = sb->collect();
    if (byB.result == 1) {
      EXPECT_EQ(0, byB.status);
      EXPECT_TRUE(hasDevice("rq", bUri));
    } else {
      EXPECT_EQ(print::statusBusy, byB.status);
      EXPECT_FALSE(hasQueue("rq"));
      ASSERT_EQ(1, add(sb.get(), "rq", tailOf(b->uid, 6)).result);
    }

    if (c.deletion != atSessionEnd)
      end(a1);
    end(a2);
    EXPECT_TRUE(hasDevice("rq", bUri));
    end(sb);
    EXPECT_FALSE(hasQueue("rq"));
  }
}

TEST_F(QueueDeletionTest, AChangeOfTheUsersAllowedLandsOnlyOnTheQueueItChecked)
{
  // A's session A1 has looked "rq" up to change the users allowed on it.
  // Meanwhile A's other session asks to delete "rq", and B to make "rq"
  // for itself: A1's change must neither take B's queue over nor make a
  // queue that nobody tracks.
  struct Case {
    const char* what;
    bool bMakesIt;
  } cases[] = {
      {"deleted and made again by another user", true},
      {"deleted", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PrintingCoprocess> a1 = gatedSession(a->uid);
    std::unique_ptr<PrintingCoprocess> a2 = session(a->uid);
    std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
    ASSERT_EQ(1, add(a1.get(), "rq", tailOf(a->uid, 5)).result);
    std::string bUri = "qel:/h/" + tailOf(b->uid, 6);
    std::vector<std::string> bRq = {"rq", "", PrivateCupsd::ppd, tailOf(b->uid, 6), "rdpb", "h"};
    {
      ClosedGate gate(*gates, "rq.looked-up");
      a1->post("printerSetAllowed", {"rq", "rdpa"});
      ASSERT_TRUE(gate.waitPaused());
      std::vector<PrintingCoprocess*> asked;
      a2->post("printerRem", {"rq"});
      asked.push_back(a2.get());
      ASSERT_TRUE(waitUntil([&asked] { return settled(asked); }));
      if (c.bMakesIt) {
        sb->post("printerAdd", bRq);
        asked.push_back(sb.get());
        ASSERT_TRUE(waitUntil([&asked] { return settled(asked); }));
      }
    }
    // A1 changed A's own queue, which A2 deleted after it.
    Reply set = a1->collect();
    EXPECT_EQ(1, set.result);
    EXPECT_EQ(0, set.status);
    EXPECT_EQ(1, a2->collect().result);
    if (c.bMakesIt) {
      // B is told that the name is taken, or has the queue it is told it
      // has, as B asked for it.
      Reply byB = sb->collect();
      if (byB.result == 0) {
        EXPECT_EQ(print::statusBusy, byB.status);
        ASSERT_EQ(1, sb->send("printerAdd", bRq).result);
      }
      EXPECT_TRUE(hasDevice("rq", bUri));
      EXPECT_TRUE(allows("rq", "rdpb"));
    } else {
      EXPECT_FALSE(hasQueue("rq"));
    }
    end(a1);
    end(a2);
    end(sb);
    EXPECT_FALSE(hasQueue("rq"));
  }
}

TEST_F(QueueDeletionTest, TidyingLeavesAQueueThatTookTheNameOfADeadOneAfterItWasJudged)
{
  // A's "rq" is dead: nothing listens on A's socket. A1's tidy has looked it
  // up; before it goes on, A's other session removes it and B makes "rq"
  // with a socket that is listened on. The tidy must judge the queue that
  // it deletes, not the one that it looked up.
  Rendezvous bSockets(b->uid);
  bSockets.socket("print.6", true);
  std::unique_ptr<PrintingCoprocess> a1 = gatedSession(a->uid);
  std::unique_ptr<PrintingCoprocess> a2 = session(a->uid);
  std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
  ASSERT_EQ(1, add(a2.get(), "rq", tailOf(a->uid, 5)).result);
  std::string bUri = "qel:/h/" + tailOf(b->uid, 6);
  {
    ClosedGate gate(*gates, "rq.looked-up");
    a1->post("printerTidy", {});
    ASSERT_TRUE(gate.waitPaused());
    ASSERT_EQ(1, a2->send("printerRem", {"rq"}).result);
    ASSERT_EQ(1, add(sb.get(), "rq", tailOf(b->uid, 6)).result);
  }
  EXPECT_EQ(1, a1->collect().result);
  EXPECT_TRUE(hasDevice("rq", bUri));
  end(a1);
  end(a2);
  EXPECT_TRUE(hasDevice("rq", bUri));
  end(sb);
  EXPECT_FALSE(hasQueue("rq"));
}

TEST_F(QueueDeletionTest, TidyingJudgesTheQueuesOwnSocketAsItIsAtTheDelete)
{
  // B's "rq" is dead: nothing listens on B's socket. A1's tidy has judged
  // it so and waits for the names lock, which the test holds as any
  // coprocess would; meanwhile what lies at B's socket changes. Only a
  // listener on that very socket, or a socket that cannot be judged, keeps
  // the queue.
  enum Change {
    listens,
    madeAgainAndListens,
    boundOnly,
    longerNameListens,
    notForTheOwner,
    probeStops
  };
  struct Case {
    const char* what;
    Change change;
    bool kept;
  } cases[] = {
      {"B listens again", listens, true},
      {"B makes the queue again with the same socket and listens", madeAgainAndListens, true},
      {"B's socket is back but nobody listens on it", boundOnly, false},
      {"B listens on a socket whose name begins with the queue's", longerNameListens, false},
      {"B's socket is back but B may not connect to it", notForTheOwner, true},
      {"the probe of B's socket never answers", probeStops, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rendezvous bSockets(b->uid);
    std::unique_ptr<PrintingCoprocess> a1 =
        c.change == probeStops ? gatedSession(a->uid, [](io::MsgIpc*) {
          // As B could make the probe that runs as B do.
          print::probeAsUserBeforeAnswer = [](const char*) { raise(SIGSTOP); };
        })
                               : gatedSession(a->uid);
    std::unique_ptr<PrintingCoprocess> sb = session(b->uid);
    ASSERT_EQ(1, add(sb.get(), "rq", tailOf(b->uid, 6)).result);
    std::string bUri = "qel:/h/" + tailOf(b->uid, 6);
    {
      ClosedGate gate(*gates, "rq.looked-up");
      a1->post("printerTidy", {});
      ASSERT_TRUE(gate.waitPaused());
      print::SharedPrinterLock names{print::SharedPrinterLock::EveryName()};
      gate.letOneThrough();
      // A tidy that answers has judged nothing dead.
      ASSERT_TRUE(waitUntil([&a1] { return namesLockWaiters() == 1 || a1->replyArrived(); }));
      ASSERT_EQ(1, namesLockWaiters());
      gate.open();
      switch (c.change) {
      case madeAgainAndListens: {
        std::string out;
        ASSERT_EQ(0, PrivateCupsd::run({"lpadmin", "-x", "rq"}, &out)) << out;
        lpadmin("rq", bUri);
      }
        [[fallthrough]];
      case listens:
        bSockets.socket("print.6", true);
        break;
      case boundOnly:
        bSockets.socket("print.6", false, true);
        break;
      case longerNameListens:
        bSockets.socket("print.61", true);
        break;
      case notForTheOwner:
        bSockets.socket("print.6", false);
        ASSERT_EQ(0, chmod(bSockets.path("print.6").c_str(), 0));
        break;
      case probeStops:
        break;
      }
    }
    EXPECT_EQ(1, a1->collect().result);
    EXPECT_EQ(c.kept, hasDevice("rq", bUri));
    end(a1);
    end(sb);
    EXPECT_FALSE(hasQueue("rq"));
  }
}

}  // namespace
