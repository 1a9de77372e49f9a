/*
 * Checks formatted text written through a text writer into an output stream. After each operation
 * a NUL stands at the write position but is not counted in the length, so the next operation
 * overwrites it and the text can be read as a C string at any time.
 */
#include "lib1/rdr/TextWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/DString.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib1/rdr/support/TestStreams.h"

namespace {

// The stream's bytes and the NUL that must follow them, uncounted.
std::string text(rdr::MemOutStream& os)
{
  EXPECT_EQ(os.getPtr()[0], 0) << "not NUL-terminated";
  return std::string(reinterpret_cast<const char*>(os.data()), static_cast<size_t>(os.length()));
}

TEST(TextWriterTest, EveryOperationLeavesANulBehindTheText)
{
  rdr::MemOutStream os(1);
  rdr::TextWriter w(&os);
  // A given length is an upper limit, and a NUL ends the text sooner: "defgh" gives "de" and
  // "x\0yz" only "x".
  w.write("abc").write("defgh", 2).write("x\0yz", 4).putChar('!').fill('-', 3);
  EXPECT_EQ(text(os), "abcdex!---");
  w.printf("[%d|%s]", 42, "ok");
  EXPECT_EQ(text(os), "abcdex!---[42|ok]");
  w.fill('z', 0).fill('z', -4);
  EXPECT_EQ(text(os), "abcdex!---[42|ok]");
  w.write("");
  EXPECT_EQ(os.length(), 17);
  EXPECT_EQ(text(os), "abcdex!---[42|ok]");
}

TEST(TextWriterTest, PrintfLongerThanTheWindowAsksForExactlyItsLength)
{
  rdrtest::SinkOutStream os(8);
  rdr::TextWriter w(&os);
  std::string arg(100, 'a');
  // The guess of 4 + 1 bytes fits the window of 8, so only the second attempt overruns.
  w.printf("<%s>", arg.c_str());
  // First the guess (the format's length + 1), then exactly 102 + 1.
  ASSERT_EQ(os.overrunSizes.size(), 1u);
  EXPECT_EQ(os.overrunSizes[0], 103);
  std::vector<uint8_t> bytes = os.bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<" + arg + ">");
  EXPECT_EQ(os.getPtr()[0], 0);
}

TEST(TextWriterTest, TextIsHandedOverWithTakeString)
{
  rdr::MemOutStream os(4);
  rdr::TextWriter w(&os);
  w.printf("%s=%d", "answer", 42);
  plat::DString s;
  os.takeString(&s);
  EXPECT_STREQ(s.get(), "answer=42");
  EXPECT_EQ(os.length(), 0);
}

}  // namespace
