#include "rido/OpenAsUser.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"
#include "tests/support/Deadline.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SyscallFilter.h"
#include "tests/support/TempDir.h"

namespace {

const long limit = 1 << 20;

// The descriptors this process holds.
std::set<int> openDescriptors()
{
  std::set<int> open;
  DIR* d = opendir("/proc/self/fd");
  if (!d) {
    ADD_FAILURE() << "opendir(/proc/self/fd): " << strerror(errno);
    return open;
  }
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
      open.insert(atoi(e->d_name));
  }
  closedir(d);
  return open;
}

std::string contentOf(const std::string& path)
{
  std::string body;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  char buf[4096];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
    body.append(buf, n);
  if (fd >= 0)
    close(fd);
  return body;
}

// Where the child's test hooks report what they saw: a file that the test
// made writable by the child's user, opened by its path, since the child
// keeps none of the test's descriptors.
std::string hookReport;

void reportFromChild(const std::string& text)
{
  int fd = open(hookReport.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
    _exit(5);
  close(fd);
}

// Files that root made for an unprivileged account ("nobody") to open.
class OpenAsUserTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to take another identity";
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    temp.reset(new testsupport::TempDir("/tmp", "openasuser", 0755));
    dir = temp->path;
  }

  std::string file(const char* name, mode_t mode, gid_t group, const char* body = "*PPD\n")
  {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)strlen(body), write(fd, body, strlen(body)));
    EXPECT_EQ(0, fchown(fd, 0, group));
    EXPECT_EQ(0, fchmod(fd, mode));
    close(fd);
    return path;
  }

  // The refusal's text, or "opened"; a refusal leaves nothing open.
  std::string refusal(const std::string& path, uid_t as)
  {
    std::set<int> before = openDescriptors();
    try {
      int fd = print::openAsUser(path.c_str(), as, limit);
      close(fd);
      return "opened";
    } catch (plat::Exception& e) {
      EXPECT_EQ(before, openDescriptors()) << path;
      return e.text;
    }
  }

  uid_t uid = 0;
  gid_t gid = 0;
  std::unique_ptr<testsupport::TempDir> temp;
  std::string dir;
};

TEST_F(OpenAsUserTest, HandsOverASealedCopyOfWhatTheUserCanRead)
{
  std::string world = file("world.ppd", 0644, 0, "world\n");
  std::string group = file("group.ppd", 0640, gid, "group\n");
  for (const std::string& path : {world, group}) {
    int fd = print::openAsUser(path.c_str(), uid, limit);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    // The user's file may change now; the copy does not, and nobody can
    // change it.
    file(path == world ? "world.ppd" : "group.ppd", 0644, 0, "changed, and longer\n");
    EXPECT_EQ(F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE,
              fcntl(fd, F_GET_SEALS));
    EXPECT_EQ(-1, write(fd, "x", 1));
    char buf[32] = "";
    // Through /proc too, for a library that wants a path.
    std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    int again = open(viaProc.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(6, read(again, buf, sizeof(buf) - 1));
    EXPECT_STREQ(path == world ? "world\n" : "group\n", buf);
    close(again);
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(6, read(fd, buf, sizeof(buf) - 1));
    EXPECT_STREQ(path == world ? "world\n" : "group\n", buf);
    close(fd);
  }
}

TEST_F(OpenAsUserTest, AFileLongerThanAskedIsRefusedHoweverLittleItCost)
{
  // Sparse: the user pays nothing for the length.
  auto sparse = [this](const char* name, long length) {
    std::string path = file(name, 0644, 0, "");
    EXPECT_EQ(0, truncate(path.c_str(), length));
    return path;
  };
  std::string longest = sparse("longest.ppd", limit);
  std::string longer = sparse("longer.ppd", limit + 1);
  std::string huge = sparse("huge.ppd", 1L << 34);
  int fd = print::openAsUser(longest.c_str(), uid, limit);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(limit, st.st_size);
  close(fd);
  for (const std::string& path : {longer, huge})
    EXPECT_EQ(path + " is larger than " + std::to_string(limit) + " bytes", refusal(path, uid));
}

TEST_F(OpenAsUserTest, RefusesWhatOnlyRootCouldRead)
{
  // Neither root's user ID nor its groups come along.
  std::string rootOnly = file("root.ppd", 0600, 0);
  std::string rootGroup = file("rootgroup.ppd", 0640, 0);
  EXPECT_EQ("open(" + rootOnly + "): Permission denied (13)", refusal(rootOnly, uid));
  EXPECT_EQ("open(" + rootGroup + "): Permission denied (13)", refusal(rootGroup, uid));
  std::string missing = dir + "/missing.ppd";
  EXPECT_EQ("open(" + missing + "): No such file or directory (2)", refusal(missing, uid));
  // Root itself still opens its own file.
  int fd = print::openAsUser(rootOnly.c_str(), 0, limit);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(OpenAsUserTest, RefusesAnythingButARegularFileWithoutWaiting)
{
  std::string fifo = dir + "/fifo.ppd";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  ASSERT_EQ(0, chmod(fifo.c_str(), 0666));
  std::string sub = dir + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  std::string link = dir + "/link.ppd";
  ASSERT_EQ(0, symlink("/dev/null", link.c_str()));
  for (const std::string& path : {fifo, sub, std::string("/dev/null"), link})
    EXPECT_EQ(path + " is not a regular file", refusal(path, uid));
}

TEST_F(OpenAsUserTest, UnknownAccountIsAnError)
{
  std::string world = file("world.ppd", 0644, 0);
  EXPECT_NE("opened", refusal(world, 3999999));
}

// Reports the child's process ID, then stops the child, or kills it, before
// it answers.
void stopBeforeAnswer(const char* path)
{
  reportFromChild(std::to_string(getpid()));
  raise(std::strstr(path, "dies") ? SIGKILL : SIGSTOP);
}

double secondsSince(const timespec& start)
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// The real monotonic clock, except that the first reading, from which the
// answer's deadline is set, lies as far ahead as a hung run's guard: only
// the end of the stream can then end the wait sooner.
bool firstReadingTaken = false;

plat::Time distantDeadline(plat::Time, bool*)
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  plat::Time t = now.tv_sec * plat::ticksPerSecond + now.tv_nsec / 100;
  if (!firstReadingTaken) {
    firstReadingTaken = true;
    t += testsupport::childSeconds * plat::ticksPerSecond;
  }
  return t;
}

TEST_F(OpenAsUserTest, AChildThatDoesNotAnswerIsKilledReapedAndRefused)
{
  print::openAsUserBeforeAnswer = stopBeforeAnswer;
  struct Case {
    const char* name;
    bool deadlineEnds;  // or else the end of the stream
    const char* error;
  } cases[] = {
      // Stopped by the user it runs as: the deadline ends the wait.
      {"stops.ppd", true, "openAsUser: the opening process did not answer in time"},
      // Gone: the end of the stream ends the wait at once, however far the
      // deadline is.
      {"dies.ppd", false, "openAsUser: no answer from the opening process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = file(c.name, 0644, 0);
    hookReport = file("report", 0666, 0, "");
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    firstReadingTaken = false;
    if (!c.deadlineEnds)
      plat::monotonicClockHook = distantDeadline;
    EXPECT_EQ(c.error, refusal(path, uid));
    plat::monotonicClockHook = nullptr;
    // The refusal's text tells what ended the wait; a deadline also waited
    // out its time.
    if (c.deadlineEnds) {
      EXPECT_GE(secondsSince(start), 4.5);
    }
    pid_t child = atoi(contentOf(hookReport).c_str());
    ASSERT_LT(0, child);
    // Reaped: not even a zombie is left.
    EXPECT_EQ(-1, kill(child, 0));
    EXPECT_EQ(ESRCH, errno);
  }
  print::openAsUserBeforeAnswer = nullptr;
  // The next open is served as usual.
  int fd = print::openAsUser(file("after.ppd", 0644, 0).c_str(), uid, limit);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(OpenAsUserTest, RefusesWhatIsNotAFileTheUserStoredAndKeepsNothingOpen)
{
  // What root holds open: a memory file with a secret, which the user could
  // open again by its link if the child still held it.
  int secret = memfd_create("secret", MFD_CLOEXEC);
  ASSERT_GE(secret, 0);
  ASSERT_EQ(7, write(secret, "secret\n", 7));
  std::string secretLink = "/proc/self/fd/" + std::to_string(secret);
  std::string fifo = dir + "/fifo.ppd";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  ASSERT_EQ(0, chmod(fifo.c_str(), 0666));
  std::string sub = dir + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  std::string rootOnly = file("root.ppd", 0600, 0);
  std::string longer = file("longer.ppd", 0644, 0, "");
  ASSERT_EQ(0, truncate(longer.c_str(), limit + 1));
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      // The child's own memory layout, state and command line, and a
      // namespace: regular files to fstat, but the kernel's.
      {"/proc/self/maps", "/proc/self/maps is on a pseudo file system"},
      {"/proc/self/status", "/proc/self/status is on a pseudo file system"},
      {"/proc/self/cmdline", "/proc/self/cmdline is on a pseudo file system"},
      {"/proc/self/ns/net", "/proc/self/ns/net is on a pseudo file system"},
      // The child had no such descriptor to follow.
      {secretLink, "open(" + secretLink + "): No such file or directory (2)"},
      {fifo, fifo + " is not a regular file"},
      {sub, sub + " is not a regular file"},
      {rootOnly, "open(" + rootOnly + "): Permission denied (13)"},
      {longer, longer + " is larger than " + std::to_string(limit) + " bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.error, refusal(c.path, uid));
  close(secret);
}

// Reports, one per line, what each descriptor the child holds leads to,
// without a socket's number.
void listDescriptors(const char*)
{
  std::string seen;
  DIR* d = opendir("/proc/self/fd");
  if (!d)
    _exit(6);
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d))
      continue;
    char target[256] = "";
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) < 0)
      _exit(7);
    if (char* number = std::strchr(target, '['))
      *number = 0;
    seen += std::string(target) + "\n";
  }
  closedir(d);
  reportFromChild(seen);
}

TEST_F(OpenAsUserTest, TheChildHoldsNothingButItsSocketAndTheCopy)
{
  std::string world = file("world.ppd", 0644, 0);
  // A kernel without close_range(2), or one that refuses it, gets the
  // descriptors closed one at a time.
  for (int closeRangeError : {0, ENOSYS, EINVAL}) {
    SCOPED_TRACE(closeRangeError);
    hookReport = file("report", 0666, 0, "");
    EXPECT_IN_CHILD([&] {
      if (closeRangeError) {
        ASSERT_TRUE(testsupport::failSystemCall(SYS_close_range, closeRangeError));
      }
      // Root's descriptors, low and high, besides the standard ones.
      int held = memfd_create("held", MFD_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_LE(900, fcntl(held, F_DUPFD_CLOEXEC, 900));
      print::openAsUserBeforeAnswer = listDescriptors;
      int fd = print::openAsUser(world.c_str(), uid, limit);
      print::openAsUserBeforeAnswer = nullptr;
      ASSERT_GE(fd, 0);
      close(fd);
    });
    std::multiset<std::string> seen;
    std::string report = contentOf(hookReport);
    for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
      seen.insert(report.substr(at, end - at));
    EXPECT_EQ((std::multiset<std::string>{"/memfd:openAsUser (deleted)", "socket:"}), seen);
  }
}

// A body whose every byte differs from its neighbours, NULs included.
std::string binaryBody(size_t length)
{
  std::string body(length, 0);
  for (size_t i = 0; i < length; i++)
    body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}

TEST_F(OpenAsUserTest, CopiesExactlyFromTmpfsAsFromAnyOtherFileSystem)
{
  std::string body = binaryBody(40000);
  EXPECT_IN_CHILD([&] {
    // The tmpfs is this child's own, over a directory of the test's.
    std::string mounted = dir + "/tmpfs";
    ASSERT_EQ(0, mkdir(mounted.c_str(), 0755));
    ASSERT_TRUE(testsupport::enterPrivateMountNamespace());
    ASSERT_TRUE(testsupport::mountTmpfs(mounted.c_str(), "0755"));
    struct statfs fs;
    ASSERT_EQ(0, statfs(mounted.c_str(), &fs));
    ASSERT_EQ((long)TMPFS_MAGIC, (long)fs.f_type);
    for (const std::string& place : {dir, mounted}) {
      std::string path = place + "/exact.ppd";
      int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      ASSERT_EQ((ssize_t)body.size(), write(out, body.data(), body.size()));
      close(out);
      int fd = print::openAsUser(path.c_str(), uid, limit);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(body, contentOf("/proc/self/fd/" + std::to_string(fd))) << place;
      close(fd);
    }
  });
}

// What the child hands over in place of its copy.
struct Replacement {
  int seals;
  long length;
  const char* diskFile;  // when set, that file instead of a memory file
} replacement;

int replaceCopy(int)
{
  if (replacement.diskFile)
    return open(replacement.diskFile, O_RDWR);
  int fd = memfd_create("replacement", MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, replacement.length) != 0 ||
      (replacement.seals && fcntl(fd, F_ADD_SEALS, replacement.seals) != 0))
    _exit(8);
  return fd;
}

TEST_F(OpenAsUserTest, RootRefusesACopyThatCouldStillChangeOrIsTooLong)
{
  std::string path = file("world.ppd", 0644, 0);
  std::string diskFile = file("writable", 0666, 0, "*PPD\n");
  const int all = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  std::string unsealed = "openAsUser: the copy of " + path + " is not sealed";
  std::string tooLong =
      "openAsUser: the copy of " + path + " is larger than " + std::to_string(limit) + " bytes";
  struct Case {
    const char* name;
    Replacement replacement;
    const char* error;
  } cases[] = {
      {"unsealed", {0, 5, nullptr}, unsealed.c_str()},
      {"writable", {all & ~F_SEAL_WRITE, 5, nullptr}, unsealed.c_str()},
      {"growable", {all & ~F_SEAL_GROW, 5, nullptr}, unsealed.c_str()},
      {"shrinkable", {all & ~F_SEAL_SHRINK, 5, nullptr}, unsealed.c_str()},
      {"seals still open", {all & ~F_SEAL_SEAL, 5, nullptr}, unsealed.c_str()},
      {"a file on disk", {0, 0, diskFile.c_str()}, unsealed.c_str()},
      {"longer than asked", {all, limit + 1, nullptr}, tooLong.c_str()},
      {"sealed, as long as asked", {all, limit, nullptr}, "opened"},
  };
  print::openAsUserReplaceCopy = replaceCopy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replacement = c.replacement;
    EXPECT_EQ(c.error, refusal(path, uid));
  }
  print::openAsUserReplaceCopy = nullptr;
}

}  // namespace
