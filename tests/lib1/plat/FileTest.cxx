/*
 * Runs the plat file functions against a real temporary directory and compares results, permission
 * bits and exact error texts. The fixture fixes the umask and resolves the directory's path first,
 * so that modes and paths can be compared literally. Functions that throw are checked for the
 * operation and path named in the message, the try forms for a false or null result with errno
 * left set. Steps that change the working directory or the user run in a forked child, which sends
 * its result back as a string.
 */
#include "lib1/plat/File.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Time.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// Serves as both user and group id where a test gives a file away.
const uid_t nobody = 65534;

// Rebuilds the text of a SystemException: the context, the C library's wording and the number in
// parentheses.
std::string sysText(const std::string& context, int err)
{
  return context + ": " + strerror(err) + " (" + std::to_string(err) + ")";
}

// Runs `body` in a forked child (optionally as the user nobody) and answers
// what it returned; "SKIP..." when the child cannot become nobody.
std::string inChild(const std::function<std::string()>& body, bool asNobody)
{
  // The working directory and the user id belong to the whole process, so changing them here and
  // not in a child would affect every later test.
  return testsupport::inChild([&] {
    if (asNobody && !testsupport::becomeNobody())
      return std::string("SKIP cannot become nobody");
    return body();
  });
}

// Looks at a link itself and not its target, and answers 0 if the path cannot be examined. The
// mask keeps the set-id and sticky bits along with the ordinary permissions.
mode_t modeOf(const std::string& path)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

class FileTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // With 022 in force, a directory asked for with 0777 gets 0755 and a file asked for with 0666
    // gets 0644, whatever the user's own setting is.
    oldUmask = umask(022);
    // The resolved form, so that results of realPath compare directly.
    char* real = realpath(tmp.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    dir = real;
    free(real);
  }
  void TearDown() override
  {
    // This runs before the members are destroyed, so the tree is opened up before the temporary
    // directory goes away.
    chmodTree(tmp.path);
    umask(oldUmask);
  }

  // Makes sure the removal can enter every directory a test left closed.
  static void chmodTree(const std::string& top)
  {
    // FTW_PHYS keeps the walk from following links, so nothing outside the tree has its mode
    // changed.
    nftw(top.c_str(),
         [](const char* p, const struct stat* st, int type, struct FTW*) {
           // FTW_DNR marks a directory that could not be read, which is the kind that needs
           // opening most.
           if (type == FTW_D || type == FTW_DNR)
             chmod(p, 0700);
           (void)st;
           // Zero lets the walk go on; any other value would stop it.
           return 0;
         },
         16, FTW_PHYS);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void writeFile(const std::string& name, const std::string& content)
  {
    testsupport::writeFile(path(name), content);
  }

  std::string readFile(const std::string& name) { return testsupport::readFile(path(name)); }

  testsupport::TempDir tmp{"rido-file"};
  std::string dir;
  // The umask belongs to the process, so the former value is put back after each test.
  mode_t oldUmask;
};

TEST_F(FileTest, FailuresNameTheOperationAndThePath)
{
  writeFile("file", "data");
  const std::string missing = path("missing");
  const std::string file = path("file");
  // Going through a regular file as if it were a directory fails with ENOTDIR, not with the ENOENT
  // of a missing name.
  const std::string inFile = path("file/x");
  // The streams below each lack one ability: the pipe cannot be positioned, the read-only file
  // cannot be write-locked or truncated, and the memory stream has no file descriptor.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  FILE* pipeStream = fdopen(pipeFds[0], "r");
  FILE* readOnly = fopen(file.c_str(), "r");
  char memBuf[16];
  FILE* memStream = fmemopen(memBuf, sizeof(memBuf), "w");

  // Some contexts differ from the function called. fileLength fails while asking for the position
  // and so reports fileTell, mkDirRecursive reports mkDir with the full path, and functions with
  // several steps add the step, as in fileMakePrivate/stat. fileExists throws for ENOTDIR,
  // although a file that is simply missing is an ordinary false.
  struct {
    const char* what;
    std::function<void()> call;
    std::string context;
    int err;
  } cases[] = {
      {"fileOpen", [&] { plat::fileOpen(missing.c_str(), "r"); }, "fileOpen(" + missing + ")",
       ENOENT},
      {"fileOpenFd", [&] { plat::fileOpenFd(missing.c_str(), O_RDONLY, 0); },
       "fileOpenFd(" + missing + ")", ENOENT},
      {"fileRename", [&] { plat::fileRename(missing.c_str(), file.c_str()); },
       "fileRename(" + missing + "," + file + ")", ENOENT},
      {"fileRemove", [&] { plat::fileRemove(missing.c_str()); }, "fileRemove(" + missing + ")",
       ENOENT},
      {"fileExists", [&] { plat::fileExists(inFile.c_str()); }, "fileExists(" + inFile + ")",
       ENOTDIR},
      {"fileGetSize", [&] { plat::fileGetSize(missing.c_str()); },
       "fileGetSize(" + missing + ")", ENOENT},
      {"fileGetModTime", [&] { plat::fileGetModTime(missing.c_str()); },
       "fileGetModTime(" + missing + ")", ENOENT},
      {"chDir", [&] { plat::chDir(file.c_str()); }, "chDir(" + file + ")", ENOTDIR},
      {"rmDir", [&] { plat::rmDir(missing.c_str(), true); }, "rmDir(" + missing + ")", ENOENT},
      {"mkDir", [&] { plat::mkDir(inFile.c_str(), false, false); }, "mkDir(" + inFile + ")",
       ENOTDIR},
      {"mkDirRecursive", [&] { plat::mkDirRecursive(path("file/a/b").c_str(), false, false); },
       "mkDir(" + path("file/a/b") + ")", ENOTDIR},
      {"fileMakePrivate", [&] { plat::fileMakePrivate(missing.c_str()); },
       "fileMakePrivate/stat(" + missing + ")", ENOENT},
      {"fileCopyPerms src", [&] { plat::fileCopyPerms(inFile.c_str(), file.c_str()); },
       "fileCopyPerms/stat(" + inFile + ")", ENOTDIR},
      {"fileCopyPerms dst", [&] { plat::fileCopyPerms(file.c_str(), missing.c_str()); },
       "fileCopyPerms/chmod(" + missing + ")", ENOENT},
      {"mkDirMatchParent", [&] { plat::mkDirMatchParent(inFile.c_str(), false); },
       "mkDir(" + inFile + ")", ENOTDIR},
      {"realPath", [&] { plat::String out; plat::realPath(out, missing.c_str()); },
       "realpath(" + missing + ")", ENOENT},
      {"fileLock", [&] { plat::fileLock(readOnly, false); }, "fileLock", EBADF},
      {"fileUnlock", [&] { plat::fileUnlock(memStream); }, "fileUnlock", EBADF},
      {"fileSeek", [&] { plat::fileSeek(pipeStream, 0, SEEK_SET); }, "fileSeek", ESPIPE},
      {"fileTell", [&] { plat::fileTell(pipeStream); }, "fileTell", ESPIPE},
      {"fileLength", [&] { plat::fileLength(pipeStream); }, "fileTell", ESPIPE},
      {"fileTruncate", [&] { plat::fileTruncate(readOnly, 0); }, "fileTruncate()", EINVAL},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " did not throw";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.text, sysText(c.context, c.err)) << c.what;
      EXPECT_EQ(e.error, c.err) << c.what;
      EXPECT_STREQ(e.type, "System") << c.what;
    }
  }
  // Closing the stream also closes the pipe's read end, so only the write end is left to close by
  // number.
  fclose(pipeStream);
  close(pipeFds[1]);
  fclose(readOnly);
  fclose(memStream);
}

TEST_F(FileTest, GetCwdFailsInARemovedDirectory)
{
  std::string gone = path("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  std::string result = inChild(
      [&] {
        // Linux lets a process remove the directory it is in; after that the current directory has
        // no name, and asking for it gives ENOENT.
        plat::chDir(gone.c_str());
        plat::rmDir(gone.c_str(), false);
        try {
          plat::String cwd;
          plat::getCwd(cwd);
          return std::string("no exception: ") + cwd.get();
        } catch (plat::SystemException& e) {
          return std::string(e.text);
        }
      },
      false);
  EXPECT_EQ(result, sysText("getcwd", ENOENT));
}

TEST_F(FileTest, GetCwdBeyond1024Bytes)
{
  // Fifteen levels of a slash and 100 letters add 15 * 101 = 1515 bytes, so the path cannot fit in
  // a buffer of 1024 and getCwd must cope with a longer one.
  std::string deep = dir;
  std::string component(100, 'd');
  for (int i = 0; i < 15; i++) {
    deep += "/" + component;
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_GT(deep.size(), 1500u);
  std::string result = inChild(
      [&] {
        plat::chDir(deep.c_str());
        plat::String cwd;
        plat::getCwd(cwd);
        return std::string(cwd.get());
      },
      false);
  EXPECT_EQ(result, deep);
}

TEST_F(FileTest, QuestionsAndTryForms)
{
  writeFile("file", "12345");
  EXPECT_TRUE(plat::isDir(dir.c_str()));
  EXPECT_FALSE(plat::isDir(path("file").c_str()));
  EXPECT_FALSE(plat::isDir(path("missing").c_str()));
  EXPECT_TRUE(plat::pathExists(path("file").c_str()));
  // Cleared so that the ENOENT checked below must come from this call and not from an earlier one.
  errno = 0;
  EXPECT_FALSE(plat::pathExists(path("missing").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(plat::fileExists(path("file").c_str()));
  EXPECT_FALSE(plat::fileExists(path("missing").c_str()));
  EXPECT_EQ(plat::fileGetSize(path("file").c_str()), 5);

  EXPECT_TRUE(plat::tryFileRename(path("file").c_str(), path("renamed").c_str()));
  // The source is gone after the first rename, so the same call now fails and leaves the reason in
  // errno.
  EXPECT_FALSE(plat::tryFileRename(path("file").c_str(), path("renamed").c_str()));
  EXPECT_EQ(errno, ENOENT);
  plat::fileRename(path("renamed").c_str(), path("file").c_str());
  EXPECT_EQ(readFile("file"), "12345");

  EXPECT_TRUE(plat::tryFileRemove(path("file").c_str()));
  EXPECT_FALSE(plat::tryFileRemove(path("file").c_str()));
  EXPECT_EQ(errno, ENOENT);
  // tryFileRemove takes away an empty directory as well as a file.
  ASSERT_EQ(mkdir(path("empty").c_str(), 0700), 0);
  EXPECT_TRUE(plat::tryFileRemove(path("empty").c_str()));

  EXPECT_FALSE(plat::tryChDir(path("missing").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileTest, ModificationTimeCountsFrom1601)
{
  writeFile("file", "x");
  // Second 1000000000 of Unix time is 9 September 2001, 01:46:40 UTC. A fixed time lets the result
  // be compared with makeTime for that date, without depending on the clock.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path("file").c_str(), times), 0);
  EXPECT_EQ(plat::fileGetModTime(path("file").c_str()),
            plat::makeTime(2001, 9, 9, 1, 46, 40));
}

TEST_F(FileTest, TryFileOpenModes)
{
  writeFile("existing", "old content");
  const std::string existing = path("existing");

  errno = 0;
  // The "x" asks for a new file, so an existing one is refused, and its content must not be
  // truncated on the way.
  EXPECT_EQ(plat::tryFileOpen(existing.c_str(), "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile("existing"), "old content");

  // The mode string is checked strictly: a "t", an unknown letter, trailing characters, an empty
  // string and a leading "+" all give EINVAL, even though the file exists.
  for (const char* bad : {"rt", "q", "r+z", "", "+r"}) {
    errno = 0;
    EXPECT_EQ(plat::tryFileOpen(existing.c_str(), bad), nullptr) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }

  // "r+" overwrites in place without truncating, so writing three bytes turns "old content" into
  // "NEW content".
  FILE* f = plat::tryFileOpen(existing.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  ASSERT_EQ(fread(buf, 1, 3, f), 3u);
  EXPECT_STREQ(buf, "old");
  // The C standard requires a positioning call between reading and writing the same stream.
  fseek(f, 0, SEEK_SET);
  fputs("NEW", f);
  // No "e" was given in the mode, yet the descriptor is still closed on exec.
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  fclose(f);
  EXPECT_EQ(readFile("existing"), "NEW content");

  f = plat::tryFileOpen(existing.c_str(), "ae");
  ASSERT_NE(f, nullptr);
  fputs("!", f);
  fclose(f);
  EXPECT_EQ(readFile("existing"), "NEW content!");

  f = plat::tryFileOpen(existing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(readFile("existing"), "");

  // A new file is asked for with 0666, and 0666 without the bits of 027 is 0640. TearDown restores
  // the umask.
  umask(027);
  f = plat::tryFileOpen(path("new").c_str(), "wx");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(modeOf(path("new")), 0640u);

  // The file exists, so the mode argument of 0 has no effect. The close-on-exec flag is set
  // although the caller passed just O_RDONLY.
  int fd = plat::tryFileOpenFd(path("new").c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

TEST_F(FileTest, StreamPositionAndLength)
{
  writeFile("file", "0123456789");
  FILE* f = plat::fileOpen(path("file").c_str(), "r+");
  plat::fileSeek(f, 4, SEEK_SET);
  EXPECT_EQ(plat::fileTell(f), 4);
  EXPECT_EQ(plat::fileLength(f), 10);
  // Still 4, because fileLength puts the position back after finding the end.
  EXPECT_EQ(plat::tryFileTell(f), 4);
  // One byte before the end of ten is offset 9, which holds the digit 9.
  EXPECT_TRUE(plat::tryFileSeek(f, -1, SEEK_END));
  EXPECT_EQ(fgetc(f), '9');
  // A target before the start of the file is refused with EINVAL.
  EXPECT_FALSE(plat::tryFileSeek(f, -100, SEEK_SET));
  EXPECT_EQ(errno, EINVAL);
  plat::fileTruncate(f, 6);
  EXPECT_EQ(plat::fileLength(f), 6);
  fclose(f);
  EXPECT_EQ(readFile("file"), "012345");
}

TEST_F(FileTest, MkDirModesAndExistingDirectories)
{
  // The result tells whether the directory was created. The second argument asks for a private one
  // with 0700; without it the mode is 0777 less the umask, which is 0755.
  EXPECT_TRUE(plat::mkDir(path("private").c_str(), true, false));
  EXPECT_EQ(modeOf(path("private")), 0700u);
  EXPECT_TRUE(plat::mkDir(path("public").c_str(), false, false));
  EXPECT_EQ(modeOf(path("public")), 0755u);

  // Set with chmod because the umask would remove bits from a mode passed to mkdir. The setgid bit
  // is there to show what a later change keeps.
  ASSERT_EQ(chmod(path("public").c_str(), 02775), 0);
  // An existing directory is changed only if both flags are set: private alone or fixing alone
  // leaves 02775. With both, the group and other bits go and the setgid bit stays, giving 02700.
  EXPECT_FALSE(plat::mkDir(path("public").c_str(), true, false));
  EXPECT_EQ(modeOf(path("public")), 02775u);
  EXPECT_FALSE(plat::mkDir(path("public").c_str(), false, true));
  EXPECT_EQ(modeOf(path("public")), 02775u);
  EXPECT_FALSE(plat::mkDir(path("public").c_str(), true, true));
  EXPECT_EQ(modeOf(path("public")), 02700u);

  // A file in the way is not a directory that exists.
  writeFile("file", "");
  EXPECT_THROW(plat::mkDir(path("file").c_str(), true, true), plat::SystemException);
}

TEST_F(FileTest, MkDirRecursiveCreatesMissingParents)
{
  // Only this first directory exists beforehand, so b, c and d must all be created by the one
  // call.
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  EXPECT_TRUE(plat::mkDirRecursive(path("a/b/c/d").c_str(), true, true));
  EXPECT_EQ(modeOf(path("a/b")), 0700u);
  EXPECT_EQ(modeOf(path("a/b/c/d")), 0700u);
  // Existing parents are never fixed, the last one only on request.
  EXPECT_EQ(modeOf(path("a")), 0755u);
  // Opened up again so that the next call, which creates nothing, has a mode to correct.
  ASSERT_EQ(chmod(path("a/b/c/d").c_str(), 0755), 0);
  EXPECT_FALSE(plat::mkDirRecursive(path("a/b/c/d").c_str(), true, true));
  EXPECT_EQ(modeOf(path("a/b/c/d")), 0700u);

  // A relative path whose first component is missing.
  std::string result = inChild(
      [&] {
        // A relative path needs a known working directory, so this part runs in the child.
        plat::chDir(dir.c_str());
        plat::mkDirRecursive("x/y", false, false);
        return std::to_string(plat::isDir("x/y"));
      },
      false);
  EXPECT_EQ(result, "1");
}

TEST_F(FileTest, MkDirMatchParentTakesModeAndOwnerFromTheParent)
{
  // The child directory gets the parent's mode less the umask, so 0777 becomes 0755 and 02770
  // becomes 02750, with the sticky and setgid bits carried over. A private one loses all group and
  // other bits, so 0750 becomes 0700.
  struct {
    mode_t parent;
    bool makePrivate;
    mode_t expected;
  } cases[] = {
      {0750, true, 0700}, {0750, false, 0750}, {0777, true, 0700},
      {0777, false, 0755}, {01777, false, 01755}, {02770, false, 02750},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case has a parent of its own, p0 to p5, so no earlier child is in the way.
    std::string parent = path("p" + std::to_string(i++));
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    // mkdir would pass the mode through the umask; chmod sets exactly the bits in the table.
    ASSERT_EQ(chmod(parent.c_str(), c.parent), 0);
    std::string child = parent + "/child";
    EXPECT_TRUE(plat::mkDirMatchParent(child.c_str(), c.makePrivate));
    EXPECT_EQ(modeOf(child), c.expected) << std::oct << c.parent << " " << c.makePrivate;
    // An existing directory is left alone.
    ASSERT_EQ(chmod(child.c_str(), 0711), 0);
    EXPECT_FALSE(plat::mkDirMatchParent(child.c_str(), c.makePrivate));
    EXPECT_EQ(modeOf(child), 0711u);
  }

  // Giving a directory to another user needs root, so ownership is checked only then.
  if (geteuid() == 0) {
    std::string parent = path("owned");
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    ASSERT_EQ(chown(parent.c_str(), nobody, nobody), 0);
    EXPECT_TRUE(plat::mkDirMatchParent((parent + "/child").c_str(), false));
    struct stat st;
    ASSERT_EQ(stat((parent + "/child").c_str(), &st), 0);
    // The test runs as root, so these ids can come only from the parent and not from the creating
    // process.
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
  }
}

TEST_F(FileTest, FileMakePrivateAndCopyPerms)
{
  writeFile("file", "");
  ASSERT_EQ(chmod(path("file").c_str(), 0664), 0);
  plat::fileMakePrivate(path("file").c_str());
  // The owner's bits are kept as they were and the rest are cleared: 0664 becomes 0600.
  EXPECT_EQ(modeOf(path("file")), 0600u);

  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  ASSERT_EQ(chmod(path("dir").c_str(), 03755), 0);
  plat::fileMakePrivate(path("dir").c_str());
  // The setgid and sticky bits are outside the cleared part, so 03755 becomes 03700.
  EXPECT_EQ(modeOf(path("dir")), 03700u);

  writeFile("other", "");
  ASSERT_EQ(chmod(path("other").c_str(), 0751), 0);
  EXPECT_TRUE(plat::fileCopyPerms(path("other").c_str(), path("file").c_str()));
  EXPECT_EQ(modeOf(path("file")), 0751u);
  // A missing source is answered with false and leaves the target alone; other failures to examine
  // it throw.
  EXPECT_FALSE(plat::fileCopyPerms(path("missing").c_str(), path("file").c_str()));
  EXPECT_EQ(modeOf(path("file")), 0751u);

  if (geteuid() == 0) {
    // Given to the effective user; the group stays.
    ASSERT_EQ(chown(path("file").c_str(), nobody, nobody), 0);
    plat::fileMakePrivate(path("file").c_str());
    struct stat st;
    ASSERT_EQ(stat(path("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, nobody);
    // The file had 0751 from the copy above, and the owner's 7 is what remains.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(FileTest, PermissionFailuresOfAnotherUser)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  // The other user must be able to pass through this directory, or each case would fail here
  // before reaching the operation it tests.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  writeFile("rootfile", "");
  ASSERT_EQ(mkdir(path("open").c_str(), 0777), 0);
  // The umask cut the mode given to mkdir down to 0755, so write access for everyone needs this
  // second step.
  ASSERT_EQ(chmod(path("open").c_str(), 0777), 0);
  // Other users may enter this directory but not create anything in it, which is what the EACCES
  // cases rely on.
  ASSERT_EQ(mkdir(path("closed").c_str(), 0755), 0);

  // Each case fails at a different step. In matchParent the directory can be created in the open
  // parent, but handing it to root is refused; in copyPerms the source can be examined, but only
  // the owner or root may change the target's mode.
  struct {
    const char* what;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"chown", [&] { plat::fileMakePrivate(path("rootfile").c_str()); },
       sysText("fileMakePrivate/chown(" + path("rootfile") + ")", EPERM)},
      {"mkDir", [&] { plat::mkDir(path("closed/x").c_str(), true, false); },
       sysText("mkDir(" + path("closed/x") + ")", EACCES)},
      {"matchParent", [&] { plat::mkDirMatchParent(path("open/x").c_str(), true); },
       sysText("mkDirMatchParent/chown", EPERM)},
      {"fileOpen", [&] { plat::fileOpen(path("closed/new").c_str(), "w"); },
       sysText("fileOpen(" + path("closed/new") + ")", EACCES)},
      {"copyPerms", [&] { plat::fileCopyPerms(path("closed").c_str(), path("rootfile").c_str()); },
       sysText("fileCopyPerms/chmod(" + path("rootfile") + ")", EPERM)},
  };
  for (const auto& c : cases) {
    std::string result = inChild(
        [&] {
          try {
            c.call();
            return std::string("no exception");
          } catch (plat::SystemException& e) {
            return std::string(e.text);
          }
        },
        true);
    // Without the switch to the other user, the calls would not meet the refusals the table
    // expects, so the test is skipped.
    if (result.rfind("SKIP", 0) == 0)
      GTEST_SKIP() << result;
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

TEST_F(FileTest, RecordLockBetweenTwoProcesses)
{
  writeFile("lock", "");
  const std::string lockPath = path("lock");
  // The lock is exclusive and needs a stream open for writing.
  FILE* f = plat::fileOpen(lockPath.c_str(), "a");
  ASSERT_TRUE(plat::fileLock(f, false));
  // A lock of the same process does not conflict.
  ASSERT_TRUE(plat::fileLock(f, false));

  // A record lock belongs to the process that took it and is not inherited through fork, so the
  // child meets the parent's lock as a stranger and is told it is busy at once.
  std::string tryResult = inChild(
      [&] {
        FILE* g = plat::fileOpen(lockPath.c_str(), "a");
        bool got = plat::fileLock(g, false);
        fclose(g);
        return std::string(got ? "locked" : "busy");
      },
      false);
  EXPECT_EQ(tryResult, "busy");

  // A waiting child gets the lock once this process releases it, and sees
  // what was written under the lock.
  int ready[2];
  // One pipe carries the child's signal that it has opened the file, the other its final result.
  ASSERT_EQ(pipe(ready), 0);
  int resultPipe[2];
  ASSERT_EQ(pipe(resultPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the pipe ends it does not use, so that a reader sees the end of the data
    // once the writer has gone.
    close(ready[0]);
    close(resultPipe[0]);
    FILE* g = plat::fileOpen(lockPath.c_str(), "a+");
    // Sent before the lock call, because that call blocks until the parent lets go.
    ssize_t n = write(ready[1], "r", 1);
    bool got = plat::fileLock(g, true);
    char buf[16] = {};
    // The position is set explicitly, so reading starts at the first byte the parent wrote.
    fseek(g, 0, SEEK_SET);
    size_t len = fread(buf, 1, sizeof(buf) - 1, g);
    std::string result = std::string(got ? "locked:" : "failed:") + std::string(buf, len);
    n = write(resultPipe[1], result.data(), result.size());
    (void)n;
    // Leaves without running the exit handlers and buffer flushes that belong to the parent's test
    // program.
    _exit(0);
  }
  close(ready[1]);
  // While the parent held its own copy of the write end, reading the result to the end would never
  // finish.
  close(resultPipe[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Gives the child time to start waiting. If it is slower, it still finds the text, since that is
  // written before the lock is released.
  plat::sleepMs(100);
  fputs("parent", f);
  // The text must reach the file before the unlock, or the child could read an empty file.
  fflush(f);
  plat::fileUnlock(f);
  std::string result = testsupport::readAll(resultPipe[0]);
  EXPECT_EQ(testsupport::waitChild(pid), 0);
  close(ready[0]);
  close(resultPipe[0]);
  fclose(f);
  EXPECT_EQ(result, "locked:parent");
}

TEST_F(FileTest, RmDirRemovesTreesWithoutFollowingLinks)
{
  ASSERT_EQ(mkdir(path("outside").c_str(), 0700), 0);
  writeFile("outside/keep", "keep");
  ASSERT_EQ(mkdir(path("tree").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("tree/sub/deeper").c_str(), 0700), 0);
  writeFile("tree/a", "a");
  writeFile("tree/sub/b", "b");
  writeFile("tree/sub/deeper/.hidden", "c");
  // A link to a directory must itself be removed and not entered; the file kept outside shows
  // whether it was.
  ASSERT_EQ(symlink(path("outside").c_str(), path("tree/sub/link").c_str()), 0);
  // A link with no target must not stop the removal either.
  ASSERT_EQ(symlink("dangling", path("tree/dangling").c_str()), 0);

  // Without the recursive flag a directory with entries is refused, and nothing inside it has been
  // removed.
  EXPECT_FALSE(plat::tryRmDir(path("tree").c_str(), false));
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(plat::isDir(path("tree/sub").c_str()));

  EXPECT_TRUE(plat::tryRmDir(path("tree").c_str(), true));
  EXPECT_FALSE(plat::pathExists(path("tree").c_str()));
  EXPECT_EQ(readFile("outside/keep"), "keep");

  ASSERT_EQ(mkdir(path("again").c_str(), 0700), 0);
  writeFile("again/x", "");
  plat::rmDir(path("again").c_str(), true);
  EXPECT_FALSE(plat::pathExists(path("again").c_str()));
}

TEST_F(FileTest, RealPathResolvesLinks)
{
  ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("a/b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0700), 0);
  writeFile("a/b/file", "");
  ASSERT_EQ(symlink(path("a/b").c_str(), path("abs").c_str()), 0);
  ASSERT_EQ(symlink("a/b", path("rel").c_str()), 0);
  // A relative link counts from the directory that holds it: from a/b, "../b/file" leads to
  // a/b/file.
  ASSERT_EQ(symlink("../b/file", path("a/b/up").c_str()), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), path("a/away").c_str()), 0);
  ASSERT_EQ(symlink("rel", path("chain").c_str()), 0);

  // The case chain/up goes through three links: chain leads to rel, rel to a/b, and up from there
  // to a/b/file. For a/away/../b, following the link first would end at b beside elsewhere, which
  // does not exist, so the two orders can be told apart.
  struct {
    std::string in;
    std::string expected;
  } cases[] = {
      {path("abs/file"), path("a/b/file")},
      {path("rel/file"), path("a/b/file")},
      {path("chain/up"), path("a/b/file")},
      {path("rel"), path("a/b")},
      {dir + "//a/./b/../b/", path("a/b")},
      // ".." is taken lexically, before the link is resolved.
      {path("a/away/../b"), path("a/b")},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    plat::String out;
    plat::realPath(out, c.in.c_str());
    EXPECT_STREQ(out.get(), c.expected.c_str()) << c.in;
  }

  std::string result = inChild(
      [&] {
        // Starting inside a, the ".." leads back to the top directory, where chain resolves to
        // a/b.
        plat::chDir(path("a").c_str());
        plat::String out;
        plat::realPath(out, "../chain/file");
        return std::string(out.get());
      },
      false);
  EXPECT_EQ(result, path("a/b/file"));
}

TEST_F(FileTest, RealPathErrors)
{
  writeFile("file", "");
  // Twenty links in a row resolve; twenty-one are a loop.
  std::string target = path("file");
  // l1 points at the file and each later link at the one before, so resolving l20 follows 20 links
  // and l21 follows 21.
  for (int i = 1; i <= 21; i++) {
    std::string link = path("l" + std::to_string(i));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    target = link;
  }
  // Two links that point at each other never reach a file, so the limit on links is what ends the
  // resolving.
  ASSERT_EQ(symlink(path("loop2").c_str(), path("loop1").c_str()), 0);
  ASSERT_EQ(symlink(path("loop1").c_str(), path("loop2").c_str()), 0);
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);

  plat::String out;
  plat::realPath(out, path("l20").c_str());
  EXPECT_STREQ(out.get(), path("file").c_str());

  // Something in the way that is not a directory gives ENOTDIR, a name that does not exist ENOENT,
  // whether it is the last component, an earlier one or the target of a link.
  struct {
    std::string in;
    int err;
  } cases[] = {
      {path("l21"), ELOOP},
      {path("loop1/x"), ELOOP},
      {path("file/x"), ENOTDIR},
      {path("missing"), ENOENT},
      {path("missing/x"), ENOENT},
      {path("dangling"), ENOENT},
  };
  for (const auto& c : cases) {
    try {
      plat::realPath(out, c.in.c_str());
      ADD_FAILURE() << c.in << " resolved to " << out.get();
    } catch (plat::SystemException& e) {
      // The context holds the path passed in, not the link or component at which the resolving
      // stopped.
      EXPECT_EQ(e.text, sysText("realpath(" + c.in + ")", c.err));
    }
  }

  // The message names the path as the caller gave it.
  std::string result = inChild(
      [&] {
        plat::chDir(dir.c_str());
        try {
          plat::String o;
          plat::realPath(o, "./file/../file/x");
          return std::string("no exception");
        } catch (plat::SystemException& e) {
          return std::string(e.text);
        }
      },
      false);
  EXPECT_EQ(result, sysText("realpath(./file/../file/x)", ENOTDIR));
}

}  // namespace
