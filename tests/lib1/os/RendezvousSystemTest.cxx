#include "lib1/os/unix/Rendezvous.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// A unix socket bound at path: listening (the descriptor is returned and
// must stay open), or dead (closed at once; the file stays).
int makeSocket(const std::string& path, bool listening)
{
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  if (!listening) {
    close(fd);
    return -2;
  }
  listen(fd, 5);
  return fd;
}

bool exists(const std::string& path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Endpoint directories of every user in /tmp, named after a path component
// of this test run so that nothing else is touched.
class RendezvousSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    component = "ostest" + std::to_string(getpid());
    os::AppInfo::set("Rido", "Maker", component.c_str(), nullptr, nullptr);
  }

  void TearDown() override
  {
    for (int fd : listeners)
      close(fd);
    for (const std::string& d : made)
      testsupport::removeTree(d);
  }

  std::string userDir(const std::string& suffix, uid_t owner, int mode)
  {
    std::string d = "/tmp/." + component + "-" + suffix;
    mkdir(d.c_str(), 0700);
    chown(d.c_str(), owner, owner);
    chmod(d.c_str(), mode);
    made.push_back(d);
    return d;
  }

  std::string component;
  std::vector<std::string> made;
  std::vector<int> listeners;
  testsupport::TempDir elsewhere;
};

TEST_F(RendezvousSystemTest, RootCleansEveryUsersDirectorySafely)
{
  std::string a = userDir("1000", 1000, 0700);
  makeSocket(a + "/print.7", false);
  listeners.push_back(makeSocket(a + "/print.8", true));
  makeSocket(a + "/other.7", false);
  makeSocket(a + "/print.7.1234.1", false);
  makeSocket(elsewhere.file("dead"), false);
  symlink(elsewhere.file("dead").c_str(), (a + "/print.9").c_str());
  testsupport::writeFile(a + "/print.10", "");

  // Owned by somebody else than the user in the name, writable by others,
  // a link to a directory: not worked in.
  std::string foreign = userDir("1001", 1002, 0700);
  makeSocket(foreign + "/print.1", false);
  std::string shared = userDir("1003", 1003, 0777);
  makeSocket(shared + "/print.1", false);
  std::string target = elsewhere.file("target");
  mkdir(target.c_str(), 0700);
  chown(target.c_str(), 1004, 1004);
  makeSocket(target + "/print.1", false);
  std::string link = "/tmp/." + component + "-1004";
  symlink(target.c_str(), link.c_str());
  made.push_back(link);

  // Root's own directories are trusted, whatever the name says.
  std::string rootOwned = userDir("1005", 0, 0700);
  makeSocket(rootOwned + "/print.4", false);
  std::string oddName = userDir("nobody", 0, 0755);
  makeSocket(oddName + "/print.3", false);
  std::string oddNameUser = userDir("x1006", 1006, 0700);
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
}

TEST_F(RendezvousSystemTest, UserCleansOnlyOwnDirectory)
{
  std::string own = userDir("1000", 1000, 0700);
  std::string other = userDir("1001", 1001, 0700);
  makeSocket(other + "/print.1", false);
  std::string result = testsupport::inChild([&] {
    if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0)
      return std::string("cannot become 1000");
    makeSocket(own + "/print.7", false);
    int live = makeSocket(own + "/print.8", true);
    os::cleanupStaleEndpoints(nullptr, nullptr);
    std::string out = std::to_string(exists(own + "/print.7")) + std::to_string(exists(own + "/print.8"));
    close(live);
    return out;
  });
  EXPECT_EQ(result, "01");
  EXPECT_TRUE(exists(other + "/print.1"));
}

}  // namespace
