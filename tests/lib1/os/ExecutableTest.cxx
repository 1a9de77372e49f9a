/*
 * Checks how programs are found along PATH, by a name with a slash, or beside the process's own
 * executable, and how files are judged executable or setuid root. Searches that depend on PATH,
 * the working directory or user ids run in a child process, which returns its findings as one
 * string, so the test process is left unchanged. The fixture builds a small directory tree for
 * each test. Some tests change file owners or user ids and so need root.
 */
#include "lib1/os/unix/Executable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// A null String means nothing was found. It gets a visible marker because a std::string must not
// be built from a null pointer.
std::string str(const plat::String& s)
{
  return s.get() ? s.get() : "<null>";
}

// Runs a search with PATH set to `path` (null: unset) in a child, so that
// the test process keeps its own PATH and own executable.
std::string searchWith(const char* path, const char* name)
{
  return testsupport::inChild([path, name] {
    if (path)
      setenv("PATH", path, 1);
    else
      unsetenv("PATH");
    return str(os::searchPath(name, true));
  });
}

// Each test gets a fresh tree: a/x is not executable, b/x and c/y are, b/link points to c/y, and
// b/sub is a directory. The same name x in a and b lets a test see which PATH entry decided.
class ExecutableTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char* d : {"a", "b", "c"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    testsupport::writeFile(dir.file("a/x"), "#!/bin/sh\n", 0644);
    testsupport::writeFile(dir.file("b/x"), "#!/bin/sh\n", 0755);
    testsupport::writeFile(dir.file("c/y"), "#!/bin/sh\n", 0755);
    ASSERT_EQ(symlink(dir.file("c/y").c_str(), dir.file("b/link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("b/sub").c_str(), 0755), 0);
  }

  testsupport::TempDir dir;
};

TEST_F(ExecutableTest, SearchPath)
{
  std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  // In the last case neither the missing directory nor the empty entry holds an x, so the search
  // goes on and finds b/x.
  struct Case {
    std::string path;
    const char* name;
    std::string expected;
  } cases[] = {
      {b + ":" + c, "x", b + "/x"},
      {c + ":" + b, "x", b + "/x"},
      // The first entry where the name exists decides, executable or not.
      {a + ":" + b, "x", "<null>"},
      {c + ":" + a, "y", c + "/y"},
      // Links are resolved to the real path.
      {b, "link", c + "/y"},
      // A directory is not a program, and it ends the search.
      {b + ":" + c, "sub", "<null>"},
      {c, "x", "<null>"},
      {"", "x", "<null>"},
      {"/nonexistent::" + b, "x", b + "/x"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.path + " " + t.name);
    EXPECT_EQ(searchWith(t.path.c_str(), t.name), t.expected);
  }
  EXPECT_EQ(searchWith(nullptr, "x"), "<null>");
  // A program named sh normally exists in the system directories, so a null result shows that no
  // default path replaces an unset PATH.
  EXPECT_EQ(searchWith(nullptr, "sh"), "<null>");
  // Without PATH a bare name is never searched.
  EXPECT_EQ(testsupport::inChild([] { return str(os::searchPath("sh", false)); }), "<null>");
  EXPECT_EQ(testsupport::inChild([] { return str(os::searchPath(nullptr, true)); }), "<null>");

  // A '~' entry is an error of the whole search, not a skipped entry.
  EXPECT_EQ(searchWith(("~/bin:" + b).c_str(), "x"),
            "exception: PATH contains invalid '~' character");
  // ... once the search reaches it.
  EXPECT_EQ(searchWith((b + ":~/bin").c_str(), "x"), b + "/x");
}

TEST_F(ExecutableTest, NamesWithASlashAreTestedDirectly)
{
  std::string b = dir.file("b");
  std::string result = testsupport::inChild([&b] {
    if (chdir(b.c_str()) != 0)
      return std::string("chdir");
    // PATH leads nowhere, so whatever is found comes from the working directory b. The flag makes
    // no difference to names with a slash: "../c/y" is found with false.
    setenv("PATH", "/nonexistent", 1);
    return str(os::searchPath("./x", true)) + " " + str(os::searchPath("../c/y", false)) + " " +
           str(os::searchPath("../a/x", true)) + " " + str(os::searchPath("./missing", true));
  });
  EXPECT_EQ(result, b + "/x " + dir.file("c/y") + " <null> <null>");
}

TEST_F(ExecutableTest, FindBesideTheOwnExecutable)
{
  std::string b = dir.file("b"), c = dir.file("c");
  std::string result = testsupport::inChild([&b, &c] {
    setenv("PATH", c.c_str(), 1);
    // The own executable is found along PATH and resolved: c/y.
    os::setOwnExecutable("y");
    char* own = nullptr;
    os::getExecutable(&own, nullptr, true, false);
    std::string out = std::string(own) + " ";
    // getExecutable hands over an array that the caller must release with delete[];
    // getExecutableDir below does the same.
    delete[] own;
    char* dirOut = nullptr;
    os::getExecutableDir(&dirOut, nullptr, true, false);
    out += std::string(dirOut) + " ";
    delete[] dirOut;

    // The own executable is c/y, so a file placed in c is found beside it even with the PATH
    // search turned off.
    testsupport::writeFile(c + "/Rido-core", "#!/bin/sh\n", 0755);
    out += str(os::findExecutable("Rido-core", false)) + " ";
    // Not beside it and no PATH search: nothing.
    out += str(os::findExecutable("x", false)) + " ";
    // Since x is not in c, only the search along the new PATH can find it. The full path after it
    // needs no search and works with false.
    setenv("PATH", b.c_str(), 1);
    out += str(os::findExecutable("x", true)) + " ";
    out += str(os::findExecutable((b + "/x").c_str(), false));
    return out;
  });
  EXPECT_EQ(result, c + "/y " + c + " " + c + "/Rido-core <null> " + b + "/x " + b + "/x");
}

TEST_F(ExecutableTest, MissingProgramIsReportedWhenAsked)
{
  std::string result = testsupport::inChild([] {
    // Starting from a non-null value proves that the function itself writes null when the program
    // is missing.
    char* out = reinterpret_cast<char*>(1);
    os::getExecutable(&out, "Rido-core", false, false);
    std::string text = out ? "not null" : "null";
    try {
      // With true as the third argument the same miss throws instead. The expected error 2 is
      // ENOENT.
      os::getExecutable(&out, "Rido-core", true, false);
    } catch (plat::SystemException& e) {
      text += std::string(" ") + std::to_string(e.error) + " " + e.type + " '" + e.text + "'";
    }
    char* dirOut = reinterpret_cast<char*>(1);
    os::getExecutableDir(&dirOut, "Rido-core", false, false);
    text += dirOut ? " dir" : " no dir";
    return text;
  });
  EXPECT_EQ(result, "null 2 System 'Rido-core does not exist or is not executable' no dir");
}

TEST_F(ExecutableTest, IsSetuidRootFile)
{
  std::string prog = dir.file("prog");
  testsupport::writeFile(prog, "#!/bin/sh\n", 0755);
  // The file must have the setuid bit, be executable and belong to root. So 04711 passes, 04644
  // fails for lack of execute bits, owner 1000 fails, and 02755 fails because it sets only the
  // group bit.
  struct Case {
    int mode;
    uid_t owner;
    bool expected;
  } cases[] = {
      {04755, 0, true},  {04711, 0, true},    {0755, 0, false},
      {04644, 0, false}, {04755, 1000, false}, {02755, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " owner " + std::to_string(c.owner));
    // The owner is changed before the mode, because chown can clear the setuid bit.
    ASSERT_EQ(chown(prog.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(prog.c_str(), c.mode), 0);
    EXPECT_EQ(os::isSetuidRootFile(prog.c_str()), c.expected);
  }
  // The target is made to qualify again, so the refusal below is due to the link and not to the
  // file behind it.
  ASSERT_EQ(chown(prog.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(prog.c_str(), 04755), 0);
  std::string link = dir.file("link-to-prog");
  ASSERT_EQ(symlink(prog.c_str(), link.c_str()), 0);
  EXPECT_FALSE(os::isSetuidRootFile(link.c_str()));
  EXPECT_FALSE(os::isSetuidRootFile(dir.file("missing").c_str()));
  EXPECT_FALSE(os::isSetuidRootFile(nullptr));
}

TEST_F(ExecutableTest, IsExecutableFileUsesTheRealIds)
{
  std::string prog = dir.file("c/y");
  struct stat st;
  ASSERT_EQ(stat(prog.c_str(), &st), 0);
  EXPECT_TRUE(os::isExecutableFile(prog.c_str(), st));
  // A directory has execute bits too, but it is not a program.
  ASSERT_EQ(stat(dir.file("c").c_str(), &st), 0);
  EXPECT_FALSE(os::isExecutableFile(dir.file("c").c_str(), st));
  // Executable by its owner only: not for another real user, even while the
  // effective user is still root.
  chmod(prog.c_str(), 0700);
  // The stat data is read again because the mode has changed and the function takes it from the
  // caller.
  ASSERT_EQ(stat(prog.c_str(), &st), 0);
  std::string result = testsupport::inChild([&prog, st] {
    // Only the real user becomes 1000; the effective one stays root. A check by effective id would
    // accept the file, so the expected "0" shows that the real id counts.
    if (setresuid(1000, 0, 0) != 0)
      return std::string("setresuid");
    return std::to_string(os::isExecutableFile(prog.c_str(), st));
  });
  EXPECT_EQ(result, "0");
}

}  // namespace
