#include "lib1/os/unix/Rendezvous.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccount.h"

namespace {

// A step of the set-up that failed: the test fails, rather than find the
// missing entry "removed".
void check(bool ok, const std::string& what)
{
  if (!ok)
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A unix socket bound at path: listening (the descriptor is returned and
// must stay open), or dead (closed at once; the file stays).
int makeSocket(const std::string& path, bool listening)
{
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
  check(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0, "bind " + path);
  if (!listening) {
    close(fd);
    return -1;
  }
  check(listen(fd, 5) == 0, "listen " + path);
  return fd;
}

// Endpoint directories of every user in /tmp. The test body runs in a child
// with a /tmp of its own (an empty tmpfs in a private mount namespace), so
// that neither the machine's /tmp nor its users' endpoints are touched;
// the users are IDs that no account has.
class RendezvousSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: mount namespaces, other users' directories";
    component = "ostest";
    ids = testsupport::unusedIds(7);
    os::AppInfo::set("Rido", "Maker", component.c_str(), nullptr, nullptr);
  }

  void inPrivateTmp(const std::function<void()>& body)
  {
    EXPECT_IN_CHILD([&] {
      ASSERT_TRUE(testsupport::enterPrivateMountNamespace());
      ASSERT_TRUE(testsupport::mountTmpfs("/tmp", "1777", MS_NOSUID | MS_NODEV));
      body();
    });
  }

  std::string userDir(const std::string& suffix, uid_t owner, int mode)
  {
    std::string d = "/tmp/." + component + "-" + suffix;
    check(mkdir(d.c_str(), 0700) == 0, "mkdir " + d);
    check(chown(d.c_str(), owner, owner) == 0, "chown " + d);
    check(chmod(d.c_str(), mode) == 0, "chmod " + d);
    return d;
  }

  std::string id(int i) const { return std::to_string(ids[i]); }

  std::string component;
  std::vector<uid_t> ids;
};

using testsupport::exists;

TEST_F(RendezvousSystemTest, RootCleansEveryUsersDirectorySafely)
{
  inPrivateTmp([this] {
    testsupport::TempDir elsewhere;
    std::vector<int> listeners;
    std::string a = userDir(id(0), ids[0], 0700);
    makeSocket(a + "/print.7", false);
    listeners.push_back(makeSocket(a + "/print.8", true));
    makeSocket(a + "/other.7", false);
    makeSocket(a + "/print.7.1234.1", false);
    makeSocket(elsewhere.file("dead"), false);
    check(symlink(elsewhere.file("dead").c_str(), (a + "/print.9").c_str()) == 0, "symlink");
    testsupport::writeFile(a + "/print.10", "");

    // Owned by somebody else than the user in the name, writable by others,
    // a link to a directory: not worked in.
    std::string foreign = userDir(id(1), ids[2], 0700);
    makeSocket(foreign + "/print.1", false);
    std::string shared = userDir(id(3), ids[3], 0777);
    makeSocket(shared + "/print.1", false);
    std::string target = elsewhere.file("target");
    check(mkdir(target.c_str(), 0700) == 0, "mkdir " + target);
    check(chown(target.c_str(), ids[4], ids[4]) == 0, "chown " + target);
    makeSocket(target + "/print.1", false);
    std::string link = "/tmp/." + component + "-" + id(4);
    check(symlink(target.c_str(), link.c_str()) == 0, "symlink " + link);

    // Root's own directories are trusted, whatever the name says.
    std::string rootOwned = userDir(id(5), 0, 0700);
    makeSocket(rootOwned + "/print.4", false);
    std::string oddName = userDir("nobody", 0, 0755);
    makeSocket(oddName + "/print.3", false);
    std::string oddNameUser = userDir("x" + id(6), ids[6], 0700);
    makeSocket(oddNameUser + "/print.3", false);

    os::cleanupStaleEndpoints(nullptr, "print");

    EXPECT_FALSE(exists(a + "/print.7"));
    EXPECT_FALSE(exists(a + "/print.7.1234.1"));
    EXPECT_TRUE(exists(a + "/print.8"));
    EXPECT_TRUE(exists(a + "/other.7"));
    EXPECT_TRUE(exists(a + "/print.9"));
    EXPECT_TRUE(exists(elsewhere.file("dead")));
    EXPECT_TRUE(exists(a + "/print.10"));
    EXPECT_TRUE(exists(foreign + "/print.1"));
    EXPECT_TRUE(exists(shared + "/print.1"));
    EXPECT_TRUE(exists(target + "/print.1"));
    EXPECT_FALSE(exists(rootOwned + "/print.4"));
    EXPECT_FALSE(exists(oddName + "/print.3"));
    EXPECT_TRUE(exists(oddNameUser + "/print.3"));

    // A name filter: only "<any app>.7" entries.
    os::cleanupStaleEndpoints("7", nullptr);
    EXPECT_FALSE(exists(a + "/other.7"));
    EXPECT_TRUE(exists(a + "/print.8"));
    for (int fd : listeners)
      close(fd);
  });
}

TEST_F(RendezvousSystemTest, UserCleansOnlyOwnDirectory)
{
  inPrivateTmp([this] {
    std::string own = userDir(id(0), ids[0], 0700);
    std::string other = userDir(id(1), ids[1], 0700);
    makeSocket(other + "/print.1", false);
    uid_t user = ids[0];
    std::string result = testsupport::inChild([&] {
      if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
        return std::string("cannot become the user");
      makeSocket(own + "/print.7", false);
      int live = makeSocket(own + "/print.8", true);
      os::cleanupStaleEndpoints(nullptr, nullptr);
      std::string out =
          std::to_string(exists(own + "/print.7")) + std::to_string(exists(own + "/print.8"));
      close(live);
      return out;
    });
    EXPECT_EQ(result, "01");
    EXPECT_TRUE(exists(other + "/print.1"));
  });
}

TEST_F(RendezvousSystemTest, AnEntrySwappedForALinkIsNeverConnectedThrough)
{
  inPrivateTmp([this] {
    // The directory's owner keeps replacing a dead endpoint by a link to a
    // live socket elsewhere, which root must never connect to.
    testsupport::TempDir elsewhere;
    std::string dir = userDir(id(0), ids[0], 0700);
    std::string target = elsewhere.file("victim");
    int victim = makeSocket(target, true);
    check(fcntl(victim, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    std::string entry = dir + "/print.7", spareSocket = dir + "/spare.sock";
    std::string spareLink = dir + "/spare.link";
    makeSocket(spareSocket, false);

    std::atomic<bool> stop(false);
    std::atomic<int> swaps(0);
    std::thread swapper([&] {
      while (!stop) {
        if (link(spareSocket.c_str(), (spareSocket + ".t").c_str()) == 0)
          rename((spareSocket + ".t").c_str(), entry.c_str());
        if (symlink(target.c_str(), spareLink.c_str()) == 0)
          rename(spareLink.c_str(), entry.c_str());
        swaps++;
      }
    });
    int connections = 0;
    for (int i = 0; i < 3000 && connections == 0; i++) {
      os::cleanupStaleEndpoints("7", "print");
      int c = accept4(victim, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        connections++;
        close(c);
      }
    }
    stop = true;
    swapper.join();
    close(victim);
    ASSERT_GT(swaps.load(), 100) << "the entry was hardly swapped";
    EXPECT_EQ(0, connections);
    EXPECT_TRUE(exists(target));
  });
}

}  // namespace
