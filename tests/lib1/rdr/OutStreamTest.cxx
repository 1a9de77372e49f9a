/*
 * Checks the encodings that the base output stream builds on top of whatever room a derived stream
 * offers. The sink's tiny windows force items and strings to cross window boundaries, and its
 * collected bytes are compared with the expected encoding. The in-memory stream serves where
 * positions or pointer limits matter. Integers go out high byte first, and strings carry a length
 * before their bytes.
 */
#include "lib1/rdr/OutStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib1/rdr/MemOutStream.h"
#include "tests/lib1/rdr/support/TestStreams.h"

using rdrtest::SinkOutStream;

namespace {

std::string str(const rdr::MemOutStream& os, int len)
{
  return std::string(reinterpret_cast<const char*>(os.data()), static_cast<size_t>(len));
}

TEST(OutStreamTest, IntegersAreBigEndianAcrossSmallWindows)
{
  SinkOutStream os(2);
  os.writeU8(0x01);
  os.writeU16(0x0203);  // does not fit the one byte left: overrun(2, 1)
  os.writeU32(0x04050607);
  os.writeS16(-2);
  os.writeS32(-1);
  os.writeUInt32(0x08090a0b);
  std::vector<uint8_t> expect = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xff, 0xfe,
                                 0xff, 0xff, 0xff, 0xff, 0x08, 0x09, 0x0a, 0x0b};
  EXPECT_EQ(os.bytes(), expect);
  EXPECT_EQ(os.length(), 17);
  ASSERT_GE(os.overrunSizes.size(), 2u);
  // The first byte fitted the fresh window, so the first overrun comes from the U16 and asks for 2
  // bytes.
  EXPECT_EQ(os.overrunSizes[0], 2);
}

TEST(OutStreamTest, WriteBytesPassesThroughAnyWindow)
{
  std::string data(1000, 0);
  // Stepping by 7 makes neighbouring bytes differ, so a piece lost, repeated or swapped at a
  // window boundary shows up.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<char>(i * 7);
  SinkOutStream os(7);
  os.writeBytes(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(os.bytes(), rdrtest::toBytes(data));
  // Raw bytes are requested as items of size 1, which lets the stream split them anywhere; a
  // larger item has to fit one window whole.
  for (int size : os.overrunSizes)
    EXPECT_EQ(size, 1);
}

TEST(OutStreamTest, StringForms)
{
  std::string s300(300, 'x');
  std::string s255(255, 'y');
  struct Case {
    const char* name;
    std::string expect;
    // Lambdas without captures convert to plain function pointers, so the two long strings are
    // passed as arguments.
    void (*write)(rdr::OutStream&, const std::string&, const std::string&);
  } cases[] = {
      {"string8 cut to 255", std::string("\xff") + std::string(255, 'x'),
       [](rdr::OutStream& os, const std::string& a, const std::string&) {
         os.writeString8(a.c_str());
       }},
      {"string8 of 255 whole", std::string("\xff") + std::string(255, 'y'),
       [](rdr::OutStream& os, const std::string&, const std::string& b) {
         os.writeString8(b.c_str());
       }},
      {"string8 of null", std::string(1, '\0'),
       [](rdr::OutStream& os, const std::string&, const std::string&) {
         os.writeString8(nullptr);
       }},
      {"string without maximum", std::string("\0\0\x01\x2c", 4) + std::string(300, 'x'),
       [](rdr::OutStream& os, const std::string& a, const std::string&) {
         // The length takes four bytes: 300 is 0x0000012c. A maximum of 0 leaves the string uncut.
         os.writeString(a.c_str(), 0);
       }},
      {"string cut to 10", std::string("\0\0\0\x0a", 4) + "abcdefghij",
       [](rdr::OutStream& os, const std::string&, const std::string&) {
         os.writeString("abcdefghijklmnopqrst", 10);
       }},
      {"string of null", std::string(4, '\0'),
       [](rdr::OutStream& os, const std::string&, const std::string&) {
         os.writeString(nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    // Three bytes cannot hold the four-byte length, so the sink has to open a larger window for
    // it.
    SinkOutStream os(3);
    c.write(os, s300, s255);
    EXPECT_EQ(os.bytes(), rdrtest::toBytes(c.expect)) << c.name;
  }
}

TEST(OutStreamTest, SkipAdvancesWithoutStoring)
{
  rdr::MemOutStream os(4);
  os.writeU8(1);
  // The skip runs past the 4-byte array and makes it grow: 1 + 10 + 1 gives length 12, with the
  // last byte at index 11.
  os.skip(10);
  os.writeU8(2);
  EXPECT_EQ(os.length(), 12);
  EXPECT_EQ(os.data()[0], 1);
  EXPECT_EQ(os.data()[11], 2);
}

TEST(OutStreamTest, SetPtrOutsideTheWindowIsFatal)
{
  rdr::MemOutStream os(16);
  os.writeU8(1);
  // Death tests run the statement in a child process, so the stream here is unchanged for the
  // second one.
  EXPECT_DEATH(os.setPtr(os.getPtr() - 1), "lib1/rdr/OutStream");
  EXPECT_DEATH(os.setPtr(os.getEnd() + 1), "p >= ptr && p <= end");
}

TEST(OutStreamTest, BaseDefaults)
{
  SinkOutStream os(8);
  EXPECT_EQ(os.bottom(), &os);
  EXPECT_EQ(os.bufferedBytes(), 0);
  EXPECT_FALSE(os.shutdownWrite());
  os.flush();
  (void)str;
}

}  // namespace
