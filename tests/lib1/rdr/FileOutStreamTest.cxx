#include "lib1/rdr/FileOutStream.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib1/rdr/Exception.h"

namespace {

class FileOutStreamTest : public testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/rdrFileStreamXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    unlink(path("f").c_str());
    rmdir(dir.c_str());
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  std::string slurp(const std::string& p) const
  {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string dir;
};

TEST_F(FileOutStreamTest, AppendAddsAndWriteTruncates)
{
  {
    rdr::FileOutStream out(path("f").c_str(), false, false);
    out.writeBytes("first\n", 6);
  }
  {
    rdr::FileOutStream out(path("f").c_str(), false, true);
    out.writeBytes("second\n", 7);
  }
  EXPECT_EQ(slurp(path("f")), "first\nsecond\n");
  {
    rdr::FileOutStream out(path("f").c_str(), false, false);
    out.writeBytes("third\n", 6);
  }
  EXPECT_EQ(slurp(path("f")), "third\n");
}

TEST_F(FileOutStreamTest, WriteErrorCarriesTheSystemErrorAndKeepsTheBytes)
{
  FILE* full = fopen("/dev/full", "w");
  if (!full)
    GTEST_SKIP() << "no /dev/full";
  rdr::FileOutStream out(full, true);
  std::string block(20000, 'x');
  try {
    out.writeBytes(block.data(), static_cast<int>(block.size()));
    out.flush();
    fflush(out.file.file);
    FAIL() << "no error";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.text).rfind("writing to file failed: ", 0), 0u) << e.text;
    EXPECT_EQ(e.error, ENOSPC);
  }
  EXPECT_GT(out.bufferedBytes(), 0);  // kept; the destructor's retry is ignored
}

}  // namespace
