// The walk that finds a directory only root can change, as the install uses
// it: a refusal names the directory and why, including where the walk would
// have made a missing directory and could not.

#include "rido/RootsDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(RootsDirTest, ARefusalNamesThePathAndWhy)
{
  struct Case {
    const char* path;
    bool make;
    const char* why;  // the refusal's beginning
  } cases[] = {
      {"usr/local/bin", true, "usr/local/bin is not an absolute path"},
      // proc makes no directory that is asked for, not even for root.
      {"/proc/rido-roots-dir-test/bin", true, "/proc/rido-roots-dir-test cannot be made: "},
      {"/proc/rido-roots-dir-test/bin", false,
       "/proc/rido-roots-dir-test cannot be opened as a directory without following a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.make ? " (made)" : ""));
    Refusal why = "";
    int dir = c.make ? makeRootsDir(c.path, &why) : openRootsDir(c.path, &why);
    if (dir >= 0)
      close(dir);
    EXPECT_EQ(-1, dir);
    EXPECT_EQ(0u, std::string(why).find(c.why)) << why;
  }
}

}  // namespace
