/*
 * Pins down the edge cases of plat's string helpers: bounded appends, comparison, hashing, cutting
 * text into fields, number parsing, edits and wiping. Tables are walked by a loop that names the
 * failing row. Several outputs are preset to values the call must replace, so a result left
 * unwritten shows up. Null pointers are passed on purpose in many places, and the String tests
 * keep null apart from the empty string.
 */
#include "lib1/plat/String.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"

namespace {

using plat::String;

TEST(StrAppend, CutsAtUtf8BoundaryWithoutTouchingOldText)
{
  struct Case {
    const char* name;
    int oldLen;         // bytes of 'x' already in the buffer
    std::string src;
    // Whole buffer with its terminator, so size - 1 - oldLen bytes are free. For the exact fit
    // that is 257 - 1 - 250 = 6, just the 1 + 3 + 2 bytes of the source.
    int size;
    std::string want;   // what is appended
  } cases[] = {
    // The lead byte of the euro sign would be the 255th byte: the whole
    // character goes, the ASCII before it stays.
    {"partial 3-byte char", 250, "abcd\xE2\x82\xAC" "tail", 256, "abcd"},
    // Exactly filling the buffer is not a cut, whatever the last byte is.
    {"exact fit", 250, "a\xE2\x82\xAC\xC3\xA9", 257, "a\xE2\x82\xAC\xC3\xA9"},
    {"complete char at end", 250, "ab\xE2\x82\xAC" "z", 256, "ab\xE2\x82\xAC"},
    {"partial 2-byte char", 250, "abcd\xC3\xA9", 255, "abcd"},
    {"4-byte char cut", 10, "\xF0\x9F\x98\x80", 13, ""},
    // Four continuation bytes are invalid UTF-8 and are kept as they are.
    {"only continuation bytes", 0, "\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80"},
    {"null source", 3, std::string(), 8, ""},
    {"full buffer", 7, "abc", 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with a non-zero byte, as a zeroed buffer would hide a missing terminator.
    std::vector<char> buf(c.size, '#');
    std::memset(buf.data(), 'x', c.oldLen);
    buf[c.oldLen] = 0;
    // An empty src stands for a null pointer, which a std::string cannot hold.
    plat::strAppend(buf.data(), c.size, c.src.empty() ? nullptr : c.src.c_str());
    EXPECT_EQ(std::string(buf.data()), std::string(c.oldLen, 'x') + c.want);
    EXPECT_LT(std::strlen(buf.data()), (size_t)c.size);
  }
}

TEST(StrAppend, SourceLengthAndFormattedForms)
{
  char buf[16] = "ab";
  plat::strAppend(buf, sizeof(buf), "cdefgh", 2);
  EXPECT_STREQ(buf, "abcd");
  plat::strAppendf(buf, sizeof(buf), "-%d-%s", 42, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // 4 + 4 = 8 bytes, then 8 bytes of 2-byte characters into 7 free bytes.
  EXPECT_STREQ(buf, "abcd-42-\xC3\xA9\xC3\xA9\xC3\xA9");
  char small[13] = "";
  EXPECT_STREQ(plat::strAppendf(small, "RFB %03d.%03d\n", 3, 8), "RFB 003.008\n");
  char fill[8] = "ab";
  // Asks for 100 dots but gets 8 - 1 - 2 = 5; the next call finds the buffer full and adds
  // nothing.
  plat::strAppendFill(fill, sizeof(fill), '.', 100);
  EXPECT_STREQ(fill, "ab.....");
  plat::strAppendFill(fill, sizeof(fill), '.', 1);
  EXPECT_STREQ(fill, "ab.....");
  char copy[4];
  // The result is the length of the source, not the 3 bytes copied, so a result of at least the
  // buffer size means the text was cut.
  EXPECT_EQ(plat::strCopy(copy, "abcdef", sizeof(copy)), 6);
  EXPECT_STREQ(copy, "abc");
}

TEST(StrLen, NullAndLimits)
{
  EXPECT_EQ(plat::strLen(nullptr), 0);
  EXPECT_EQ(plat::strLenMax(nullptr, 4), 0);
  EXPECT_EQ(plat::strLenMax("abcdef", 4), 4);
  EXPECT_EQ(plat::strLenMax("ab", 4), 2);
  // A negative limit means no limit, here and in strNDup.
  EXPECT_EQ(plat::strLenMax("abcdef", -1), 6);
  EXPECT_EQ(plat::strDup(nullptr), nullptr);
  String d;
  d.adopt(plat::strDup("abcdef", 3));
  EXPECT_STREQ(d.get(), "abc");
  d.adopt(plat::strNDup("abcdef", -1));
  EXPECT_STREQ(d.get(), "abcdef");
  d.adopt(plat::strNDup("ab", 10));
  EXPECT_STREQ(d.get(), "ab");
}

TEST(String, EqualityOrderAndOwnership)
{
  String a, b, c("x"), d("x"), e("");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == e);  // absent is not empty
  EXPECT_TRUE(c == d);
  EXPECT_NE(c.get(), d.get());
  EXPECT_TRUE(a < e);
  EXPECT_TRUE(e < c);
  String m(std::move(c));
  EXPECT_TRUE(c.isNull());
  EXPECT_STREQ(m.get(), "x");
  // Self-assignment, through a reference so that no compiler flags it.
  String& same = m;
  m = same;
  EXPECT_STREQ(m.get(), "x");
  m = nullptr;
  EXPECT_TRUE(m.isNull());

  std::vector<String> list;
  plat::addUnique(list, "de");
  plat::addUnique(list, "en");
  plat::addUnique(list, "de");
  // Null counts as a value of its own and is added once: "de", "en" and null make 3 entries.
  plat::addUnique(list, nullptr);
  plat::addUnique(list, nullptr);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[2].isNull());
  EXPECT_TRUE(plat::emptyStringSet.empty());
}

TEST(StrCompare, NullFirstAndUnsignedBytes)
{
  EXPECT_EQ(plat::strCompare(nullptr, nullptr), 0);
  EXPECT_EQ(plat::strCompare(nullptr, ""), -1);
  EXPECT_EQ(plat::strCompare("", nullptr), 1);
  // Bytes compare as unsigned: 0xE9 is 233, above 'a' at 97. As a signed char it would be -23 and
  // sort first.
  EXPECT_GT(plat::strCompare("\xE9", "a"), 0);
  EXPECT_LT(plat::strCompare("ab", "abc"), 0);
  EXPECT_EQ(plat::strCompare("abc", "abc"), 0);

  EXPECT_TRUE(plat::strStartsWith(nullptr, ""));
  EXPECT_TRUE(plat::strStartsWith("abc", nullptr));
  EXPECT_FALSE(plat::strStartsWith(nullptr, "a"));
  EXPECT_TRUE(plat::strStartsWith("abc", "ab"));
  EXPECT_FALSE(plat::strEndsWith("a", "ab"));
  EXPECT_TRUE(plat::strEndsWith("xab", "ab"));
  EXPECT_TRUE(plat::strEndsWith(nullptr, nullptr));
}

TEST(MemEqualConstTime, ComparesEveryByte)
{
  unsigned char a[64], b[64];
  std::memset(a, 7, sizeof(a));
  std::memcpy(b, a, sizeof(a));
  EXPECT_TRUE(plat::memEqualConstTime(a, b, sizeof(a)));
  // One flipped bit in the first, a middle or the last byte must be noticed. The second xor
  // restores b for the next round.
  for (size_t i : {0u, 31u, 63u}) {
    b[i] ^= 0x80;
    EXPECT_FALSE(plat::memEqualConstTime(a, b, sizeof(a))) << i;
    b[i] ^= 0x80;
  }
  EXPECT_TRUE(plat::memEqualConstTime(a, b, 0));
}

TEST(StrHash, Fnv1a64)
{
  EXPECT_EQ(plat::strHash(""), 0xcbf29ce484222325ULL);
  // Null hashes like the empty string: with no bytes mixed in, the result is the FNV offset basis.
  EXPECT_EQ(plat::strHash(nullptr), 0xcbf29ce484222325ULL);
  // Published FNV-1a 64-bit test values.
  EXPECT_EQ(plat::strHash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(plat::strHash("foobar"), 0x85944171f73967e8ULL);
}

// Collects fields until next returns null. An empty field is a pointer to an empty string, so it
// does not end the loop. The text is copied with its terminator to give next writable characters,
// and next is a plain function pointer, so the lambdas passed in cannot capture.
std::vector<std::string> splitAll(const char* text, char* (*next)(char**))
{
  std::vector<std::string> out;
  std::vector<char> buf(text, text + std::strlen(text) + 1);
  char* cursor = buf.data();
  while (char* f = next(&cursor))
    out.push_back(f);
  return out;
}

TEST(Tokenisers, SplitForms)
{
  using V = std::vector<std::string>;
  EXPECT_EQ(splitAll("a,,b", [](char** c) { return plat::strSplit(c, ','); }), (V{"a", "", "b"}));
  EXPECT_EQ(splitAll("", [](char** c) { return plat::strSplit(c, ','); }), (V{""}));
  // The separator is the whole "::", so the single colon stays in the field.
  EXPECT_EQ(splitAll("a::b:c", [](char** c) { return plat::strSplitAt(c, "::"); }), (V{"a", "b:c"}));
  EXPECT_EQ(splitAll("x=1;y,2", [](char** c) { return plat::strSplitAny(c, ";,", nullptr); }),
            (V{"x=1", "y", "2"}));

  char text[] = "k:v";
  char* cursor = text;
  char found = 'z';
  EXPECT_STREQ(plat::strSplitAny(&cursor, "=:", &found), "k");
  EXPECT_EQ(found, ':');
  // The last field ends at the terminator: found becomes 0 and the cursor null, which makes the
  // next call return null.
  EXPECT_STREQ(plat::strSplitAny(&cursor, "=:", &found), "v");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(cursor, nullptr);
  found = 'z';
  EXPECT_EQ(plat::strSplitAny(&cursor, "=:", &found), nullptr);
  EXPECT_EQ(found, 0);

  char dotted[] = "x.y.z";
  cursor = dotted;
  // Cuts from the right: the piece after the last dot is returned and the cursor keeps what comes
  // before it. Without a dot the whole text is returned and the cursor becomes null.
  EXPECT_STREQ(plat::strSplitLast(&cursor, '.'), "z");
  EXPECT_STREQ(cursor, "x.y");
  char plain[] = "xyz";
  cursor = plain;
  EXPECT_STREQ(plat::strSplitLast(&cursor, '.'), "xyz");
  EXPECT_EQ(cursor, nullptr);
}

TEST(Numbers, SignedTable)
{
  struct Case {
    const char* text;
    // Base 0 takes the base from the prefix: "0x1f" is hexadecimal 31 and "010" is octal 8.
    int base;
    bool ok;
    int value;
    // Characters the cursor moved over, leading blank included: 3 for " 12abc". A failed parse
    // leaves the cursor where it was.
    int consumed;
  } cases[] = {
      {"2147483647", 10, true, 2147483647, 10},
      {"2147483648", 10, false, 0, 0},
      {"-2147483648", 10, true, -2147483647 - 1, 11},
      {"-2147483649", 10, false, 0, 0},
      {"99999999999999999999", 10, false, 0, 0},
      {" 12abc", 10, true, 12, 3},
      {"0x1f", 0, true, 31, 4},
      {"010", 0, true, 8, 3},
      {"ff", 16, true, 255, 2},
      {"abc", 10, false, 0, 0},
      {"", 10, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is a literal, so strToInt must not write through the cursor.
    char* cursor = const_cast<char*>(c.text);
    int v = 77;
    // The parser must leave errno as it found it, even for values out of range, where strtol would
    // set ERANGE.
    errno = 1234;
    EXPECT_EQ(plat::strToInt(&v, &cursor, c.base), c.ok);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
  int v;
  // Trailing text makes the whole form fail, yet the value read so far is stored.
  EXPECT_FALSE(plat::strToIntWhole(&v, "12abc", 10));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(plat::strToIntWhole(&v, " 12", 10));
  char* null = nullptr;
  EXPECT_FALSE(plat::strToInt(&v, &null, 10));

  char bad[] = "x";
  char* cursor = bad;
  try {
    plat::parseInt(&cursor, 10);
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "Failed to parse integer");
    EXPECT_STREQ(e.type, "");
  }
}

TEST(Numbers, UnsignedTable)
{
  // A minus sign is refused even in "-0", where strtoul would accept it and wrap " -1" to a huge
  // value. Unlike the signed whole form, a failure on "12x" stores 0.
  struct Case {
    const char* text;
    bool whole;
    unsigned value;
  } cases[] = {
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"-0", false, 0},
      {" -1", false, 0},
      {"0", true, 0},
      {"12x", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned v = 5;
    errno = 99;
    EXPECT_EQ(plat::strToUIntWhole(&v, c.text, 10), c.whole);
    EXPECT_EQ(errno, 99);
    EXPECT_EQ(v, c.value);
  }
  char text[] = "12x";
  char* cursor = text;
  unsigned v;
  EXPECT_TRUE(plat::strToUInt(&v, &cursor, 10));
  EXPECT_EQ(v, 12u);
  EXPECT_STREQ(cursor, "x");
}

TEST(StringEdits, TrimCaseInsertAndWipe)
{
  String s(" \t ab c \n");
  plat::strTrimEnd(s);
  EXPECT_STREQ(s.get(), " \t ab c");
  plat::strTrimStart(s);
  EXPECT_STREQ(s.get(), "ab c");
  plat::strToUpper(s);
  EXPECT_STREQ(s.get(), "AB C");
  plat::strToLower(s);
  EXPECT_STREQ(s.get(), "ab c");
  String null;
  plat::strTrimEnd(null);
  plat::strTrimStart(null);
  plat::strToUpper(null);
  EXPECT_TRUE(null.isNull());

  struct Case {
    const char* in;
    // Group length: 0 inserts nothing, and no separator follows the last group, so "abcdef" in
    // twos ends in "ef".
    int n;
    const char* out;
  } cases[] = {
      {"abcdef", 2, "ab:cd:ef"}, {"abcdef", 4, "abcd:ef"}, {"abcdef", 0, "abcdef"},
      {"a", 1, "a"},             {"", 3, ""},
  };
  for (const auto& c : cases) {
    String t(c.in);
    EXPECT_STREQ(plat::strInsertEvery(t, ':', c.n).get(), c.out) << c.in << " " << c.n;
  }
  String n;
  EXPECT_STREQ(plat::strInsertEvery(n, ':', 2).get(), "");

  String secret("hunter2");
  plat::wipeAndReplace(secret, plat::strDup("new"));
  EXPECT_STREQ(secret.get(), "new");

  unsigned char key[32];
  // A non-zero pattern goes in first, so the zeros found below must come from wipe.
  std::memset(key, 0xAA, sizeof(key));
  plat::wipe(key, sizeof(key));
  for (unsigned char b : key)
    EXPECT_EQ(b, 0);
}

}  // namespace
