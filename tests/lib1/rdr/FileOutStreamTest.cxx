/*
 * Checks how an output file is opened and how a failed write is reported. Contents are read back
 * only after the stream's block has ended, because destruction is what delivers the buffered bytes
 * here.
 */
#include "lib1/rdr/FileOutStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib1/rdr/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

class FileOutStreamTest : public testing::Test {
protected:
  std::string path(const char* name) const { return dir.file(name); }

  testsupport::TempDir dir{"rdrFileStream"};
};

TEST_F(FileOutStreamTest, AppendAddsAndWriteTruncates)
{
  {
    rdr::FileOutStream out(path("f").c_str(), false, false);
    out.writeBytes("first\n", 6);
  }
  {
    // With true as the last argument the earlier line survives; the false used below discards both
    // lines.
    rdr::FileOutStream out(path("f").c_str(), false, true);
    out.writeBytes("second\n", 7);
  }
  EXPECT_EQ(testsupport::readFile(path("f")), "first\nsecond\n");
  {
    rdr::FileOutStream out(path("f").c_str(), false, false);
    out.writeBytes("third\n", 6);
  }
  EXPECT_EQ(testsupport::readFile(path("f")), "third\n");
}

TEST_F(FileOutStreamTest, WriteErrorCarriesTheSystemErrorAndKeepsTheBytes)
{
  // This Linux device opens normally but fails writes with ENOSPC, giving a full disk on demand.
  FILE* full = fopen("/dev/full", "w");
  if (!full)
    GTEST_SKIP() << "no /dev/full";
  rdr::FileOutStream out(full, true);
  std::string block(20000, 'x');
  try {
    out.writeBytes(block.data(), static_cast<int>(block.size()));
    out.flush();
    // fflush() reports failure by its return value, so the expected exception has to come from one
    // of the two calls before it.
    fflush(out.file.file);
    FAIL() << "no error";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.text).rfind("writing to file failed: ", 0), 0u) << e.text;
    EXPECT_EQ(e.error, ENOSPC);
  }
  EXPECT_GT(out.bufferedBytes(), 0);  // kept; the destructor's retry is ignored
}

}  // namespace
