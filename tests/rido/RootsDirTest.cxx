// The walk that finds a directory only root can change, as the launcher and
// the install use it: a refusal names the directory and why, including where
// the walk would have made a missing directory and could not, in words of
// its own for a link and for something that is not a directory, and with
// the whole path however long it is.

#include "rido/RootsDir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

TEST(RootsDirTest, ARefusalNamesThePathAndWhy)
{
  // proc makes no directory that is asked for, not even for root.
  const std::string missing = "/proc/rido-roots-dir-test";
  // Longer than any fixed buffer a refusal could be cut to.
  const std::string longMissing = "/proc/" + std::string(250, 'l') + "/" + std::string(250, 'm');
  ASSERT_NE(0, mkdir(missing.c_str(), 0755));
  const std::string cannotMake = strerror(errno);
  struct Case {
    std::string path;
    bool make;
    std::string why;
  } cases[] = {
      {"usr/local/bin", true, "usr/local/bin is not an absolute path"},
      {missing + "/bin", true, missing + " cannot be made: " + cannotMake},
      {missing + "/bin", false, missing + " cannot be opened: " + strerror(ENOENT)},
      {longMissing + "/bin", true,
       "/proc/" + std::string(250, 'l') + " cannot be made: " + cannotMake},
      // The walk never follows a link: /proc/self names the process's own
      // directory, which would pass for a process of root's.
      {"/proc/self/fdinfo", false, "/proc/self is a symbolic link"},
      {"/proc/self/fdinfo", true, "/proc/self is a symbolic link"},
      {"/proc/version/bin", true, "/proc/version is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.make ? " (made)" : ""));
    std::string why;
    int dir;
    if (c.make) {
      RootsDirRefusal refusal;
      dir = makeRootsDir(c.path.c_str(), &refusal);
      why = c.path.substr(0, refusal.dirLen) + " " + refusal.what;
    } else {
      Refusal refusal = "";
      dir = openRootsDir(c.path.c_str(), &refusal);
      why = refusal;
    }
    if (dir >= 0)
      close(dir);
    EXPECT_EQ(-1, dir);
    EXPECT_EQ(c.why, why);
  }
}

}  // namespace
