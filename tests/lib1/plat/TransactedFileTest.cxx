/*
 * Checks that new contents go to a temporary file beside the target, the target's name plus
 * ".tmp", and reach the target only when commit() flushes, syncs and renames, in that order. The
 * fixture gives each test its own directory and a known umask. Tests that look at cleanup put the
 * TransactedFile in an inner block, so its destructor has run before they check that the temporary
 * file is gone. The failure tests break one step at a time and use the exception text to tell
 * which step stopped the commit.
 */
#include "lib1/plat/TransactedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using plat::TransactedFile;
using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

class TransactedFileTest : public ::testing::Test {
protected:
  // The umask belongs to the whole process, so it is fixed for the mode checks and put back
  // afterwards. That also undoes a test's own umask() call.
  void SetUp() override { oldUmask = umask(022); }
  void TearDown() override { umask(oldUmask); }

  // A failed stat() gives 0, so a missing file fails a comparison with a real mode. The mask drops
  // the file type bits.
  static mode_t modeOf(const std::string& path)
  {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Members are initialised in declaration order, and each of these paths is built from the one
  // before, so the order must stay.
  testsupport::TempDir scratch{"rido-transacted"};
  std::string dir = scratch.path;
  std::string target = dir + "/params";
  std::string tmp = target + ".tmp";
  mode_t oldUmask;
};

TEST_F(TransactedFileTest, AbandonedWriteLeavesTargetAndNoTemporaryFile)
{
  writeFile(target, "old\n");
  {
    TransactedFile f(target.c_str(), true, false);
    ASSERT_NE(f.file, nullptr);
    fputs("new contents\n", f.file);
    EXPECT_TRUE(exists(tmp));
  }
  EXPECT_EQ(readFile(target), "old\n");
  EXPECT_FALSE(exists(tmp));
}

TEST_F(TransactedFileTest, CommitReplacesTargetOnceAndSecondCommitDoesNothing)
{
  writeFile(target, "old\n");
  TransactedFile f(target.c_str(), true, false);
  fputs("A=1\nB=2\n", f.file);
  // Until the commit a reader sees only the old file.
  EXPECT_EQ(readFile(target), "old\n");
  f.commit();
  EXPECT_EQ(f.file, nullptr);
  EXPECT_EQ(f.tmpPath.data, nullptr);
  EXPECT_EQ(readFile(target), "A=1\nB=2\n");
  EXPECT_FALSE(exists(tmp));

  // Different contents make a second replacement visible, even one that wrote the same data again.
  writeFile(target, "changed behind its back\n");
  f.commit();
  EXPECT_EQ(readFile(target), "changed behind its back\n");
}

TEST_F(TransactedFileTest, CommittedFileKeepsTargetModeOrCreationMode)
{
  // A new file under umask 022 would get 0664 & ~022 = 0644, so 0640 can only come from the old
  // target.
  writeFile(target, "old\n", 0640);
  {
    TransactedFile f(target.c_str(), false, false);
    f.commit();
  }
  EXPECT_EQ(modeOf(target), 0640u);

  std::string fresh = dir + "/fresh";
  // No target exists here to copy a mode from, so the umask decides: 0664 & ~027 = 0640.
  umask(027);
  {
    TransactedFile f(fresh.c_str(), false, false);
    f.commit();
  }
  EXPECT_EQ(modeOf(fresh), 0664u & ~027u);
}

TEST_F(TransactedFileTest, MakePrivateClearsGroupAndOtherBits)
{
  writeFile(target, "old\n", 0666);
  {
    TransactedFile f(target.c_str(), true, true);
    fputs("secret=1\n", f.file);
    f.commit();
  }
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(readFile(target), "secret=1\n");
}

TEST_F(TransactedFileTest, LeftoverTemporaryFileIsTruncatedAndReused)
{
  // Without truncation the tail of this longer text would follow the four new bytes into the
  // target.
  writeFile(tmp, "garbage from a crashed run that is longer than the new data\n");
  TransactedFile f(target.c_str(), true, false);
  fputs("X=1\n", f.file);
  f.commit();
  EXPECT_EQ(readFile(target), "X=1\n");
  EXPECT_FALSE(exists(tmp));
}

TEST_F(TransactedFileTest, TemporaryFileThatCannotBeOpenedThrows)
{
  std::string inMissingDir = dir + "/missing/params";
  try {
    TransactedFile f(inMissingDir.c_str(), true, false);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, ENOENT);
    EXPECT_NE(std::string(e.text).find("fileOpen(" + inMissingDir + ".tmp)"), std::string::npos)
        << e.text;
  }
}

TEST_F(TransactedFileTest, FailedRenameLeavesTargetAndRemovesTemporaryFile)
{
  // A non-empty directory cannot be renamed over.
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  writeFile(target + "/keep", "kept\n");
  {
    TransactedFile f(target.c_str(), true, false);
    fputs("A=1\n", f.file);
    try {
      f.commit();
      FAIL() << "no exception";
    } catch (plat::SystemException& e) {
      // rfind() with position 0 can match only at the start, so this is a prefix test; the
      // system's own error text may follow.
      EXPECT_EQ(std::string(e.text).rfind("fileRename(" + tmp + "," + target + ")", 0), 0u)
          << e.text;
    }
    // The path stays set after a failed commit, and the temporary file is gone once the block
    // ends.
    EXPECT_NE(f.tmpPath.data, nullptr);
  }
  EXPECT_EQ(readFile(target + "/keep"), "kept\n");
  EXPECT_FALSE(exists(tmp));
}

TEST_F(TransactedFileTest, FailedFlushStopsCommitBeforeRename)
{
  writeFile(target, "old\n");
  // The temporary file is opened through the link, so its writes hit a full
  // device. The target's permissions must not be copied to the device,
  // hence the target is absent here.
  ASSERT_EQ(unlink(target.c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", tmp.c_str()), 0);
  {
    TransactedFile f(target.c_str(), true, false);
    // Four bytes stay in the stdio buffer, so the full device is noticed by the flush inside
    // commit(), not here.
    fputs("A=1\n", f.file);
    try {
      f.commit();
      FAIL() << "no exception";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.error, ENOSPC);
      EXPECT_EQ(std::string(e.text).rfind("fflush()", 0), 0u) << e.text;
    }
  }
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(tmp));
}

TEST_F(TransactedFileTest, CommitSyncsDataBeforeRename)
{
  // A device that takes writes but cannot be synchronised shows that the
  // commit asks for the data to reach the disk, and that it does so before
  // the rename: the target must not appear.
  ASSERT_EQ(symlink("/dev/null", tmp.c_str()), 0);
  {
    TransactedFile f(target.c_str(), true, false);
    fputs("A=1\n", f.file);
    try {
      f.commit();
      FAIL() << "no exception";
    } catch (plat::SystemException& e) {
      // /dev/null accepts the write, so the flush passes and fsync() is the first step to fail.
      EXPECT_EQ(e.error, EINVAL);
      EXPECT_EQ(std::string(e.text).rfind("fsync(" + tmp + ")", 0), 0u) << e.text;
    }
  }
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(tmp));
}

}  // namespace
