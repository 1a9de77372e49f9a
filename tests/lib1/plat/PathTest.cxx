/*
 * Checks the path functions of plat: normal form, directory part, last component, and the tests
 * for absolute and root. Small helpers give each call a fresh String and hand back a std::string,
 * so comparisons are by content. Hand-written tables fix exact results, and a generated set then
 * checks rules that must hold for thousands of mixes of slashes, dots and names.
 */
#include "lib1/plat/Path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::String;

// The text is copied into the returned string before out is destroyed. A std::string cannot be
// built from null, so out must hold text even for an empty path, which gives ".".
std::string normalised(const char* path)
{
  String out;
  plat::pathNormalise(out, path);
  return out.get();
}

std::string dirName(const char* path)
{
  String out;
  plat::pathDirName(out, path);
  return out.get();
}

std::string baseName(const char* path, const char* suffix = nullptr)
{
  String out;
  plat::pathBaseName(out, path, suffix);
  return out.get();
}

TEST(Path, NormalFormDirectoryPartAndLastComponent)
{
  // For "x/../../y" the first ".." cancels x and the second has nothing left to cancel, so it
  // stays: normal form "../y", directory "..", last component "y". At the start of an absolute
  // path such a ".." is dropped, as in "/../a".
  struct Case {
    const char* path;
    const char* norm;
    const char* dir;
    const char* base;
  } cases[] = {
      {"", ".", "..", "."},
      {"//", "/", "/", "/"},
      {"/a/", "/a", "/", "a"},
      {"a", "a", ".", "a"},
      {"a//b", "a/b", "a", "b"},
      {"./a", "a", ".", "a"},
      {"a/.", "a", ".", "a"},
      {"a/./b", "a/b", "a", "b"},
      {"a/..", ".", "..", "."},
      {"a/b/..", "a", ".", "a"},
      {"a/../..", "..", "../..", "."},
      {"../..", "../..", "../../..", "."},
      {"x/../../y", "../y", "..", "y"},
      {"/..", "/", "/", "/"},
      {"/../a", "/a", "/", "a"},
      {"/a/..", "/", "/", "/"},
      {"/a/./../b", "/b", "/", "b"},
      {"/a//b///c/", "/a/b/c", "/a/b", "c"},
      {"a/.../b", "a/.../b", "a/...", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(normalised(c.path), c.norm);
    EXPECT_EQ(dirName(c.path), c.dir);
    EXPECT_EQ(baseName(c.path), c.base);
  }
}

TEST(Path, DotsAndSlashesAtTheEdges)
{
  // A relative path that normalises to "." or to a run of ".." has no name at its end, so its last
  // component is "." and its directory is one step further up: "../a/.." becomes "..", with
  // directory "../..".
  struct Case {
    const char* path;
    const char* norm;
    const char* dir;
    const char* base;
  } cases[] = {
      {"/", "/", "/", "/"},
      {"////", "/", "/", "/"},
      {".", ".", "..", "."},
      {"./", ".", "..", "."},
      {".//.//.", ".", "..", "."},
      {"/./", "/", "/", "/"},
      {"/../../..", "/", "/", "/"},
      {"..", "..", "../..", "."},
      {"../", "..", "../..", "."},
      {"./../a", "../a", "..", "a"},
      {"../a/..", "..", "../..", "."},
      {"a/b/../..", ".", "..", "."},
      {"a/./..", ".", "..", "."},
      {"a/b/./../c", "a/c", "a", "c"},
      {"/a/b/../../..", "/", "/", "/"},
      // Names of three or more dots, or beginning with a dot, are ordinary.
      {"...", "...", ".", "..."},
      {".../..", ".", "..", "."},
      {"/.a/..b/", "/.a/..b", "/.a", "..b"},
      {"a/....", "a/....", "a", "...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(normalised(c.path), c.norm);
    EXPECT_EQ(dirName(c.path), c.dir);
    EXPECT_EQ(baseName(c.path), c.base);
  }
}

TEST(Path, BaseNameCutsSuffixOnlyFromLongerComponent)
{
  EXPECT_EQ(baseName("/a/b.txt", ".txt"), "b");
  // The component equals the suffix, and cutting it would leave an empty name.
  EXPECT_EQ(baseName("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(baseName(".txt", ".txt"), ".txt");
  EXPECT_EQ(baseName("/a/b.txt/", ".txt"), "b");
  EXPECT_EQ(baseName("/a/b.txt", ".exe"), "b.txt");
  EXPECT_EQ(baseName("Rido.exe", ".exe"), "Rido");
  EXPECT_EQ(baseName("/", "/"), "/");
  EXPECT_EQ(baseName("/", ""), "/");
  EXPECT_EQ(baseName("a/b", ""), "b");
  // The suffix of the parent component is no concern of the last one.
  EXPECT_EQ(baseName("/x.txt/..", ".txt"), "/");
  EXPECT_EQ(baseName("../..", "."), ".");
}

TEST(Path, AbsoluteAndRoot)
{
  EXPECT_TRUE(plat::pathIsAbsolute("/"));
  EXPECT_TRUE(plat::pathIsAbsolute("/a"));
  EXPECT_FALSE(plat::pathIsAbsolute("a/"));
  EXPECT_FALSE(plat::pathIsAbsolute(""));
  EXPECT_FALSE(plat::pathIsAbsolute(" /"));

  EXPECT_FALSE(plat::pathIsNotRoot("/"));
  // The text itself is compared, not its normal form: "//" counts as not root although it
  // normalises to "/".
  EXPECT_TRUE(plat::pathIsNotRoot("//"));
  EXPECT_TRUE(plat::pathIsNotRoot("/a"));
  EXPECT_TRUE(plat::pathIsNotRoot("a"));
  EXPECT_TRUE(plat::pathIsNotRoot(""));
}

TEST(Path, ResultReplacesPreviousText)
{
  String out("/old/text");
  plat::pathDirName(out, "a/b");
  EXPECT_STREQ(out.get(), "a");
  // The input is the output's own text here, so the path must be read before the old text is
  // overwritten or released.
  plat::pathBaseName(out, out.get());
  EXPECT_STREQ(out.get(), "a");
}

// Every path of up to six parts drawn from a few awkward pieces: the result
// must have the properties of a normal form, normalising again must not
// change it, and the directory and last component must fit it.
TEST(Path, NormalFormPropertiesOverGeneratedPaths)
{
  const char* pieces[] = {"/", "//", ".", "..", "a", "..."};
  const int nPieces = sizeof(pieces) / sizeof(pieces[0]);
  std::vector<std::string> paths = {""};
  std::vector<std::string> frontier = {""};
  // Each round adds one piece to the paths of the round before: 6 + 36 + 216 + 1296 + 7776 + 46656
  // = 55986 paths besides the empty one. Pieces may run together, so "." and "." also give "..".
  for (int depth = 0; depth < 6; depth++) {
    std::vector<std::string> next;
    for (const auto& p : frontier)
      for (int i = 0; i < nPieces; i++)
        next.push_back(p + pieces[i]);
    paths.insert(paths.end(), next.begin(), next.end());
    frontier.swap(next);
  }

  for (const auto& path : paths) {
    SCOPED_TRACE(std::string("path \"") + path + "\"");
    std::string norm = normalised(path.c_str());
    ASSERT_FALSE(norm.empty());
    EXPECT_LE(norm.size(), path.empty() ? 1u : path.size());
    EXPECT_EQ(norm[0] == '/', !path.empty() && path[0] == '/');
    EXPECT_EQ(normalised(norm.c_str()), norm);
    if (norm != "/") {
      EXPECT_NE(norm.back(), '/');
    }

    // Components: none empty or ".", ".." only as a leading run.
    if (norm != "/" && norm != ".") {
      // An absolute path may hold no ".." at all, so leading starts out false there.
      size_t at = norm[0] == '/' ? 1 : 0;
      bool leading = norm[0] != '/';
      // at may equal the size: a trailing slash would leave it there, and the empty component then
      // fails the check. After a proper last component at is size + 1 and the loop ends.
      while (at <= norm.size()) {
        size_t end = norm.find('/', at);
        if (end == std::string::npos)
          end = norm.size();
        std::string comp = norm.substr(at, end - at);
        EXPECT_FALSE(comp.empty());
        EXPECT_NE(comp, ".");
        if (comp == "..") {
          EXPECT_TRUE(leading);
        } else {
          leading = false;
        }
        at = end + 1;
      }
    }

    std::string dir = dirName(path.c_str());
    std::string base = baseName(path.c_str());
    EXPECT_EQ(normalised(dir.c_str()), dir);
    // With "." or "/" as last component there is no name to join: for ".." the directory is
    // "../..", longer than the normal form itself.
    if (base != "." && base != "/") {
      // dir + "/" + base rebuilds the normal form.
      std::string joined = dir == "/" ? "/" + base : dir == "." ? base : dir + "/" + base;
      EXPECT_EQ(joined, norm);
    }
  }
}

// The parent of a relative ".." chain is one ".." longer, however often it is
// taken, and each step appends within the buffer it normalised into.
TEST(Path, DirNameOfDotDotChainOnlyLengthens)
{
  std::string path = "..";
  for (int i = 0; i < 20; i++) {
    std::string parent = dirName(path.c_str());
    EXPECT_EQ(parent, path + "/..");
    EXPECT_EQ(baseName(parent.c_str()), ".");
    path = parent;
  }
  EXPECT_EQ(dirName("a/../.."), "../..");
  EXPECT_EQ(dirName("../x/.."), "../..");
}

}  // namespace
