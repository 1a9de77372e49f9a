/*
 * Compares the text that hexDump prints to stderr for a full line, a partial line and exact
 * multiples of 16 bytes.
 */
#include "lib1/rdr/HexDump.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string dump(const char* prefix, const char* cont, const std::string& bytes)
{
  testing::internal::CaptureStderr();
  rdr::hexDump(prefix, cont, reinterpret_cast<const uint8_t*>(bytes.data()),
               static_cast<int>(bytes.size()));
  return testing::internal::GetCapturedStderr();
}

TEST(HexDumpTest, FullLineAndPaddedRest)
{
  std::string bytes = "ABCDEFGHIJKLMNOP\x01\x7f~ ";
  // Sixteen bytes take 52 columns: three each plus one space after every group of four. Four bytes
  // use 13, leaving 39 to pad. The bytes 01 and 7f show as dots.
  std::string expect =
      std::string(">>") +
      "41 42 43 44  45 46 47 48  49 4a 4b 4c  4d 4e 4f 50  ABCDEFGHIJKLMNOP\n" + "..01 7f 7e 20  " +
      std::string(39, ' ') + "..~ \n";
  EXPECT_EQ(dump(">>", "..", bytes), expect);
}

TEST(HexDumpTest, ExactLinesNeedNoPadding)
{
  std::string bytes(32, 'z');
  std::string line = "7a 7a 7a 7a  7a 7a 7a 7a  7a 7a 7a 7a  7a 7a 7a 7a  zzzzzzzzzzzzzzzz\n";
  EXPECT_EQ(dump(" --> ", "     ", bytes), " --> " + line + "     " + line);
}

}  // namespace
