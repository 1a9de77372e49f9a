#include "lib1/plat/Utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale.h>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

using plat::String;

namespace {

String own(char* text)
{
  String s;
  s.adopt(text);
  return s;
}

struct DecodeCase {
  const char* bytes;
  int value;  // -1: invalid
  const char* what;
};

const DecodeCase decodeCases[] = {
    {"\xC3\xA9", 0xE9, "two bytes"},
    {"\xC2\x80", 0x80, "smallest two-byte"},
    {"\xDF\xBF", 0x7FF, "largest two-byte"},
    {"\xE0\xA0\x80", 0x800, "smallest three-byte"},
    {"\xEF\xBF\xA0", 0xFFE0, "U+FFE0"},
    {"\xF0\x9F\x98\x80", 0x1F600, "four bytes"},
    {"\xF4\x8F\xBF\xBD", 0x10FFFD, "highest valid"},
    {"\xED\x9F\xBF", 0xD7FF, "below the surrogates"},
    {"\xEE\x80\x80", 0xE000, "above the surrogates"},
    {"\xEF\xB7\x8F", 0xFDCF, "below the FDD0 block"},
    {"\xEF\xB7\xB0", 0xFDF0, "above the FDD0 block"},
    {"\xC0\xA9", -1, "overlong two-byte"},
    {"\xC1\xBF", -1, "overlong two-byte, highest"},
    {"\xE0\x80\x80", -1, "overlong three-byte"},
    {"\xE0\x9F\xBF", -1, "overlong three-byte, highest"},
    {"\xF0\x80\x80\x80", -1, "overlong four-byte"},
    {"\xF0\x8F\xBF\xBD", -1, "overlong four-byte, highest"},
    {"\xED\xA0\x80", -1, "first surrogate"},
    {"\xED\xBF\xBF", -1, "last surrogate"},
    {"\xF4\x90\x80\x80", -1, "above U+10FFFF"},
    {"\xF7\xBF\xBF\xBD", -1, "far above U+10FFFF"},
    {"\xEF\xB7\x90", -1, "U+FDD0"},
    {"\xEF\xB7\xAF", -1, "U+FDEF"},
    {"\xEF\xBF\xBE", -1, "U+FFFE"},
    {"\xEF\xBF\xBF", -1, "U+FFFF"},
    {"\xF0\x9F\xBF\xBE", -1, "U+1FFFE"},
    {"\xF0\x9F\xBF\xBF", -1, "U+1FFFF"},
    {"\xF3\xBF\xBF\xBE", -1, "U+FFFFE"},
    {"\xF4\x8F\xBF\xBF", -1, "U+10FFFF"},
    {"\x80", -1, "lone continuation byte"},
    {"\xBF", -1, "lone continuation byte, highest"},
    {"\xF8\x88\x80\x80\x80", -1, "five-byte form"},
    {"\xFE", -1, "byte FE"},
    {"\xFF", -1, "byte FF"},
    {"\xC3", -1, "two-byte cut off"},
    {"\xE2\x82", -1, "three-byte cut off"},
    {"\xF0\x9F\x98", -1, "four-byte cut off"},
    {"\xE2" "a", -1, "lead followed by ASCII"},
};

TEST(Utf8Test, StrictRule)
{
  for (const DecodeCase& c : decodeCases) {
    SCOPED_TRACE(c.what);
    char* cursor = const_cast<char*>(c.bytes) + 1;
    EXPECT_EQ(plat::utf8Decode(static_cast<unsigned char>(c.bytes[0]), &cursor, 4), c.value);
    EXPECT_EQ(plat::isValidUtf8(c.bytes), c.value >= 0);
    int len = static_cast<int>(std::strlen(c.bytes));
    EXPECT_EQ(plat::isValidUtf8(c.bytes, c.bytes + len), c.value >= 0);
    if (c.value >= 0) {
      char buf[5] = {};
      char* out = buf;
      plat::utf8Encode(c.value, &out);
      EXPECT_EQ(out - buf, len);
      EXPECT_STREQ(buf, c.bytes);
    }
  }
}

TEST(Utf8Test, DecoderCursor)
{
  // A bad continuation byte is left for the walk to resume at.
  const char cut[] = "\xE2\x82" "b";
  char* cursor = const_cast<char*>(cut) + 1;
  EXPECT_EQ(plat::utf8Decode(0xE2, &cursor, 4), -1);
  EXPECT_EQ(cursor, cut + 2);

  // A value that breaks a rule after decoding consumes the whole sequence.
  const char surrogate[] = "\xED\xA0\x80" "x";
  cursor = const_cast<char*>(surrogate) + 1;
  EXPECT_EQ(plat::utf8Decode(0xED, &cursor, 4), -1);
  EXPECT_EQ(cursor, surrogate + 3);

  // Too few bytes available, or a bad lead: nothing read.
  const char euro[] = "\xE2\x82\xAC";
  cursor = const_cast<char*>(euro) + 1;
  EXPECT_EQ(plat::utf8Decode(0xE2, &cursor, 2), -1);
  EXPECT_EQ(cursor, euro + 1);
  EXPECT_EQ(plat::utf8Decode(0x80, &cursor, 4), -1);
  EXPECT_EQ(plat::utf8Decode(0xF8, &cursor, 4), -1);
  EXPECT_EQ(cursor, euro + 1);
  EXPECT_EQ(plat::utf8Decode(0xE2, &cursor, 3), 0x20AC);
  EXPECT_EQ(cursor, euro + 3);
}

TEST(Utf8Test, RangesStopAtNulAndAtTheirEnd)
{
  const char text[] = "a\0\xFF";
  EXPECT_TRUE(plat::isValidUtf8(text, text + 3));
  // The range ends inside the euro sign: a sequence cut by the end is invalid.
  const char euro[] = "\xE2\x82\xAC";
  EXPECT_FALSE(plat::isValidUtf8(euro, euro + 2));
  EXPECT_TRUE(plat::isValidUtf8(euro, euro + 3));
  EXPECT_TRUE(plat::isValidUtf8(euro, euro));
  EXPECT_TRUE(plat::isValidUtf8(nullptr));
  // A lead byte followed by the NUL: invalid, and the walk ends at the NUL.
  EXPECT_FALSE(plat::isValidUtf8("ok\xC3"));
}

TEST(Utf8Test, EncodeRange)
{
  char buf[8];
  char* out = buf;
  plat::utf8Encode(0x10FFFF, &out);
  EXPECT_EQ(out - buf, 4);
  for (int bad : {0x110000, -1}) {
    out = buf;
    try {
      plat::utf8Encode(bad, &out);
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.text, "Unicode out of range");
      EXPECT_STREQ(e.type, "");
    }
    EXPECT_EQ(out, buf);
  }
}

TEST(Utf8Test, Prev)
{
  char text[] = "a\xE2\x82\xAC" "b";
  char* cursor = text + 4;
  plat::utf8Prev(&cursor, text);
  EXPECT_EQ(cursor, text + 1);
  plat::utf8Prev(&cursor, text);
  EXPECT_EQ(cursor, text);
  plat::utf8Prev(&cursor, text);
  EXPECT_EQ(cursor, text);
  // Never before begin, even inside a run of continuation bytes.
  cursor = text + 4;
  plat::utf8Prev(&cursor, text + 2);
  EXPECT_EQ(cursor, text + 2);
  // Without begin, at most four bytes back.
  char conts[] = "\x80\x80\x80\x80\x80\x80";
  cursor = conts + 6;
  plat::utf8Prev(&cursor, nullptr);
  EXPECT_EQ(cursor, conts + 2);
}

TEST(Utf8Test, Sanitise)
{
  struct {
    const char* in;
    int maxBytes;
    const char* out;
  } cases[] = {
      {"a\xE2\x82" "b", -1, "a\xEF\xBF\xBD" "b"},
      {"a\xE2\x82" "b", 3, "a"},
      {"a\xE2\x82" "b", 4, "a\xEF\xBF\xBD"},
      {"a\xE2\x82" "b", 0, ""},
      {"\xC0\xA9", -1, "\xEF\xBF\xBD"},
      {"\xED\xA0\x80z", -1, "\xEF\xBF\xBDz"},
      {"\x80\x80", -1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", -1, "\xEF\xBF\xBD"},
      {"caf\xC3\xA9", -1, "caf\xC3\xA9"},
      {"caf\xC3\xA9", 4, "caf"},
      {"caf\xC3\xA9", 5, "caf\xC3\xA9"},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    SCOPED_TRACE(c.maxBytes);
    String s = own(plat::utf8Sanitise(c.in, nullptr, c.maxBytes));
    EXPECT_STREQ(s.get(), c.out);
  }
  // The range form reads no byte past its end, and stops at a NUL. A lead
  // byte whose sequence the end cuts is refused before its continuation is
  // read, so the continuation fails on its own as well.
  const char range[] = "ab\xE2\x82\xAC";
  EXPECT_STREQ(own(plat::utf8Sanitise(range, range + 4)).get(), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_STREQ(own(plat::utf8Sanitise(range, range + 5)).get(), "ab\xE2\x82\xAC");
  const char nul[] = "x\0y";
  EXPECT_STREQ(own(plat::utf8Sanitise(nul, nul + 3)).get(), "x");
  // Growth past the initial estimate: every byte becomes three.
  std::string bad(100, '\xFF');
  String grown = own(plat::utf8Sanitise(bad.c_str()));
  EXPECT_EQ(std::strlen(grown.get()), 300u);
  EXPECT_TRUE(plat::isValidUtf8(grown.get()));
}

TEST(Utf8Test, Latin1BothWays)
{
  struct {
    const char* utf8;
    const char* latin1;
  } toLatin1[] = {
      {"\xE2\x82\xAC", "\x80"},
      {"\xC4\x80", "?"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xC3\xBF", "\xFF"},
      {"a\xFF" "b", "a?b"},
      {"\xE2\x82" "b", "?b"},
      {"\xF0\x9F\x98\x80!", "?!"},
      {"", ""},
  };
  for (const auto& c : toLatin1) {
    SCOPED_TRACE(c.utf8);
    char* end = nullptr;
    String s = own(plat::utf8ToLatin1(c.utf8, nullptr, &end));
    EXPECT_STREQ(s.get(), c.latin1);
    EXPECT_EQ(end, s.get() + std::strlen(c.latin1));
  }

  struct {
    const char* latin1;
    const char* utf8;
  } toUtf8[] = {
      {"\x80", "\xE2\x82\xAC"},
      {"\xE9", "\xC3\xA9"},
      {"\x81\xFF" "a", "\xC2\x81\xC3\xBF" "a"},
      {"\x80\x80\x80\x80", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"", ""},
  };
  for (const auto& c : toUtf8) {
    SCOPED_TRACE(c.latin1);
    char* end = nullptr;
    String s = own(plat::latin1ToUtf8(c.latin1, nullptr, &end));
    EXPECT_STREQ(s.get(), c.utf8);
    EXPECT_EQ(end, s.get() + std::strlen(c.utf8));
  }
  const char withNul[] = "\xE9\0\xE9";
  EXPECT_STREQ(own(plat::latin1ToUtf8(withNul, withNul + 3)).get(), "\xC3\xA9");
  EXPECT_STREQ(own(plat::latin1ToUtf8(withNul, withNul + 1)).get(), "\xC3\xA9");
  EXPECT_STREQ(own(plat::latin1ToUtf8(nullptr)).get(), "");
}

TEST(Utf8DeathTest, Latin1NullStartWithEnd)
{
  const char* end = "x";
  EXPECT_DEATH(plat::latin1ToUtf8(nullptr, end), "Assertion 'lStart \\|\\| !lEnd' failed");
}

TEST(Utf8Test, BufferForms)
{
  plat::MBuf<unsigned char> out;
  out.resize(40);
  std::memset(out.data, 'z', 40);
  EXPECT_EQ(plat::latin1ToUtf8Buf(3, "\x80x\xE9ignored", out), 6);
  EXPECT_EQ(out.length, 6);
  EXPECT_EQ(std::memcmp(out.data, "\xE2\x82\xACx\xC3\xA9", 7), 0);

  EXPECT_EQ(plat::utf8ToLatin1Buf(5, "\xE2\x82\xAC\xC3\xA9rest", out), 2);
  EXPECT_EQ(out.length, 2);
  EXPECT_EQ(std::memcmp(out.data, "\x80\xE9", 3), 0);

  EXPECT_EQ(plat::utf8ToLatin1Buf(0, "abc", out), 0);
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.data[0], 0);
}

// Widths come from the C library under the thread's locale, so the test
// measures under a UTF-8 locale of its own.
class Utf8WidthTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!loc)
      GTEST_SKIP() << "no C.UTF-8 locale";
    old = uselocale(loc);
  }
  void TearDown() override
  {
    if (loc) {
      uselocale(old);
      freelocale(loc);
    }
  }
  locale_t loc = static_cast<locale_t>(0);
  locale_t old = static_cast<locale_t>(0);
};

TEST_F(Utf8WidthTest, Width)
{
  struct {
    const char* text;
    int width;
  } cases[] = {
      {"abc", 3},
      {"e\xCC\x81", 1},           // combining acute counts 0
      {"a\tb", 3},                // a control character counts 1
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // wide characters
      {"ab\xFF" "cd", 2},         // counting stops at an invalid sequence
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plat::utf8Width(c.text), c.width);
  }
  const char range[] = "\xE4\xB8\xAD" "abc";
  EXPECT_EQ(plat::utf8Width(range, range + 4), 3);
  EXPECT_EQ(plat::utf8Width(range, range + 2), 0);
}

TEST(Utf8Test, AlignRange)
{
  // a, e-acute (2 bytes), b, euro (3 bytes): L = 7.
  const char* text = "a\xC3\xA9" "b\xE2\x82\xAC";
  struct {
    int start, len;
    int wantStart, wantLen;
  } cases[] = {
      {0, 2, 0, 3},    // cut inside e-acute: extended to its end
      {2, 1, 3, 0},    // starts on a continuation byte: moved on, length shrinks
      {2, 3, 3, 4},    // moved on, then extended over the euro sign
      {4, 2, 4, 3},
      {0, 7, 0, 7},
      {-5, 1, 0, 1},
      {10, 3, 7, 0},
      {1, -1, 1, 6},   // a negative length means the rest
      {5, -1, 7, 0},
      {1, 100, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.len);
    int start = c.start, len = c.len;
    plat::utf8AlignRange(text, &start, &len);
    EXPECT_EQ(start, c.wantStart);
    EXPECT_EQ(len, c.wantLen);
  }
  int start = 5;
  plat::utf8AlignRange(text, &start, nullptr);
  EXPECT_EQ(start, 7);
}

TEST(Utf8Test, Escape)
{
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "a~^Ib"},
      {"line\n", "line~^J"},
      {"~home", "~~home"},
      {"\x7F", "~^?"},
      {"\x1B[0m", "~^[[0m"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xC3", "~M-C"},
      {"\xA0", "~M^`"},
      {"\xFF", "~M^?"},
      {"\xC0\xA9", "~M-@~M-)"},
      {"\xE2\x82x", "~M-b~M^Bx"},
      {"\xC2\x85", "\xC2\x85"},  // a valid C1 control is a character like any other
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(own(plat::utf8Escape(c.in, '~')).get(), c.out);
  }
  // The worst case fills the allocation exactly.
  std::string worst(64, '\xA0');
  String w = own(plat::utf8Escape(worst.c_str(), '~'));
  EXPECT_EQ(std::strlen(w.get()), 4u * 64);
}

}  // namespace
