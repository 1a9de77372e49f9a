// The mount point of the link to the single sign-on library: tests of this
// run and of another run beside it hold /etc/qel at the same time, each
// with a private directory bound over it in its children's namespaces.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "tests/libs/sso/support/SsoLibLink.h"
#include "tests/support/InChild.h"
#include "tests/support/MountPoint.h"
#include "tests/support/TempDir.h"

namespace {

bool exists(const std::string& path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

const char* const target = "/nonexistent/library-of-the-second-holder";

TEST(SsoLibLinkMountPoint, TheFirstHolderFinishingLeavesTheSecondsLinkInPlace)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: /etc/qel and mount namespaces";
  bool machineHasIt = exists("/etc/qel");

  // The first holder, in a process of its own as another run's test is.
  testsupport::PipeSignal firstHolds, firstMayGo;
  pid_t first = testsupport::forkChild([&] {
    testsupport::MountPoint held("/etc/qel");
    firstHolds.give();
    return firstMayGo.take() ? 0 : 3;
  });
  ASSERT_GT(first, 0);
  ASSERT_TRUE(firstHolds.take()) << "the first holder did not start";

  {
    ssotest::SsoLibLink link;
    ASSERT_TRUE(link.point(target));
    // A child of the second holder sees its link, before and after the
    // first holder has finished.
    testsupport::PipeSignal childSees, childMayLook;
    pid_t child = testsupport::forkChild([&] {
      if (!link.enterInChild())
        return 2;
      childSees.give();
      if (!childMayLook.take())
        return 3;
      char buf[256];
      ssize_t n = readlink(ssotest::SsoLibLink::path, buf, sizeof(buf));
      if (n < 0) {
        std::perror(ssotest::SsoLibLink::path);
        return 1;
      }
      return std::string(buf, static_cast<size_t>(n)) == target ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(childSees.take()) << "the second holder's child did not start";

    firstMayGo.give();
    EXPECT_EQ(0, testsupport::waitChild(first));
    EXPECT_TRUE(exists("/etc/qel")) << "removed while the second holder uses it";
    childMayLook.give();
    EXPECT_EQ(0, testsupport::waitChild(child)) << "the second holder's child lost its link";
  }
  EXPECT_EQ(machineHasIt, exists("/etc/qel"));
}

// A process ID that no process has now.
long goneProcess()
{
  pid_t pid = testsupport::forkChild([] { return 0; });
  testsupport::waitChild(pid);
  return pid;
}

// The names in dir; {"<missing>"} when there is no such directory.
std::set<std::string> entries(const std::string& dir)
{
  DIR* d = opendir(dir.c_str());
  if (!d)
    return {"<missing>"};
  std::set<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

TEST(SsoLibLinkMountPoint, MarkersOfOthersAndTheMachinesOwnDirectory)
{
  testsupport::TempDir parent("rido-mount-point");
  const std::string marker = ".rido-test-mount-point.";
  std::string stale = marker + std::to_string(goneProcess());
  // Process 1 is always alive.
  std::string live = marker + "1.7";
  std::string ours = marker + std::to_string(getpid()) + ".";
  const std::set<std::string> missing = {"<missing>"};
  struct Case {
    const char* what;
    std::set<std::string> before;  // with "<missing>": no directory
    bool marked;                   // the holder leaves a marker of its own
    std::set<std::string> after;
  } cases[] = {
      {"missing", missing, true, missing},
      {"the machine's own, empty", {}, false, {}},
      {"the machine's own", {"ssolib"}, false, {"ssolib"}},
      {"a killed test's", {stale}, true, missing},
      {"a killed test's beside a live one", {stale, live}, true, {live}},
      {"a live one's", {live}, true, {live}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = parent.file("qel" + std::to_string(++n));
    if (c.before != missing) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
      for (const std::string& f : c.before)
        std::ofstream(dir + "/" + f).close();
    }
    {
      testsupport::MountPoint held(dir.c_str());
      std::set<std::string> during = entries(dir);
      std::set<std::string> others;
      int marks = 0;
      for (const std::string& f : during) {
        if (f.compare(0, ours.size(), ours) == 0)
          marks++;
        else
          others.insert(f);
      }
      EXPECT_EQ(c.marked ? 1 : 0, marks);
      EXPECT_EQ(others, c.after == missing ? std::set<std::string>() : c.after);
    }
    EXPECT_EQ(c.after, entries(dir));
  }
}

}  // namespace
