/*
 * Checks reading from files: the exceptions at end of file, on a failed open and on a failed read,
 * and a round trip of content written by the matching output stream. The output stream is always
 * destroyed before the file is opened for reading, so its bytes are on file by then.
 */
#include "lib1/rdr/FileInStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FileOutStream.h"
#include "tests/support/TempDir.h"

namespace {

class FileInStreamTest : public testing::Test {
protected:
  std::string path(const char* name) const { return dir.file(name); }

  // GoogleTest builds a new fixture for each test, so the tests can all use the name "f".
  testsupport::TempDir dir{"rdrFileStream"};
};

TEST_F(FileInStreamTest, EmptyFileEndsAtOnceAndCannotRewind)
{
  { rdr::FileOutStream create(path("f").c_str(), true, false); }
  rdr::FileInStream in(path("f").c_str(), true);
  try {
    in.readU8();
    FAIL();
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.text, "End of stream");
  }
  try {
    in.rewind();
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "Attempt to rewind a non-rewindable stream");
  }
}

TEST_F(FileInStreamTest, LargeContentRoundTrips)
{
  std::string data(100000, 0);
  // As 131 is odd, the pattern goes through all 256 byte values before repeating: 0, 131, 6, 137
  // and so on.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<char>((i * 131) % 256);
  {
    rdr::FileOutStream out(path("f").c_str(), true, false);
    out.writeBytes(data.data(), static_cast<int>(data.size()));
    out.writeU32(0xcafef00d);
    EXPECT_EQ(out.length(), 100004);
  }
  rdr::FileInStream in(path("f").c_str(), true);
  std::string back(100000, 0);
  const uint8_t* p = in.readBytes(&back[0], 100000);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(p), 100000) == data);
  EXPECT_EQ(in.readU32(), 0xcafef00du);
  EXPECT_THROW(in.readU8(), rdr::EndOfStream);
}

TEST_F(FileInStreamTest, OpenFailurePropagates)
{
  EXPECT_THROW(rdr::FileInStream(path("missing").c_str(), false), plat::Exception);
}

TEST_F(FileInStreamTest, ReadErrorCarriesTheSystemError)
{
  // Opened for writing only, so the descriptor is valid but reading from it fails with EBADF.
  FILE* wo = fopen(path("f").c_str(), "w");
  ASSERT_NE(wo, nullptr);
  rdr::FileInStream in(wo, true);
  try {
    in.readU8();
    FAIL();
  } catch (plat::SystemException& e) {
    // rfind() with position 0 can match only at the start, making this a prefix test that leaves
    // the system's wording open.
    EXPECT_EQ(std::string(e.text).rfind("reading from file failed: ", 0), 0u) << e.text;
    EXPECT_STREQ(e.type, "Stdlib");
    EXPECT_EQ(e.error, EBADF);
  }
}

}  // namespace
