/*
 * Tests a growable C string: its buffer sizes, appending, formatting, replacing, word wrapping and
 * the expansion of variables in text. Expected results are mostly compared as text, and the data
 * and capacity fields are read directly to see when a buffer is allocated, kept or regrown. Many
 * editing calls return the object, so they can be chained. The expansion tests use a fixture that
 * sets environment variables and removes them again.
 */
#include "lib1/plat/DString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <string>

#include "lib1/plat/Exception.h"

using plat::DString;
using plat::String;

namespace {

// Capacities are powers of two with a minimum of 8. A request of exactly 8 or 16 is kept, while 9
// goes to 16 and 1000 to 1024.
TEST(DStringTest, CapacityRounding)
{
  struct {
    int requested, capacity;
  } cases[] = {{-1, 8}, {0, 8}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {1000, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    DString d(c.requested);
    ASSERT_NE(d.data, nullptr);
    EXPECT_STREQ(d.data, "");
    EXPECT_EQ(d.capacity, c.capacity);
  }
}

TEST(DStringTest, GrowthByAppend)
{
  DString d;
  // No buffer exists until something is stored, but get() still returns an empty string and not
  // null.
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.capacity, 0);
  EXPECT_STREQ(d.get(), "");
  EXPECT_EQ(d.length(), 0);

  // append returns the new total length. Three characters and the terminator fit the smallest
  // buffer of 8.
  EXPECT_EQ(d.append("abc"), 3);
  EXPECT_EQ(d.capacity, 8);

  // Up to capacity - 1 bytes fit; the byte after that doubles the capacity.
  const char* before = d.data;
  EXPECT_EQ(d.append("defg"), 7);
  EXPECT_EQ(d.capacity, 8);
  // Seven characters and the terminator fill the 8 bytes exactly, so the buffer must not have
  // moved.
  EXPECT_EQ(d.data, before);
  EXPECT_EQ(d.append("h"), 8);
  EXPECT_EQ(d.capacity, 16);
  EXPECT_STREQ(d.get(), "abcdefgh");

  EXPECT_EQ(d.append("xyz", 2), 10);
  EXPECT_EQ(d.append(nullptr), 10);
  // A length is an upper limit: copying stops at the zero byte after "x", so 10 becomes 11
  // although 3 were allowed.
  EXPECT_EQ(d.append("x\0y", 3), 11);
  EXPECT_STREQ(d.get(), "abcdefghxyx");

  d.appendFill('-', 3);
  d.appendFill('-', 0);
  d.appendFill('-', -2);
  EXPECT_STREQ(d.get(), "abcdefghxyx---");
}

TEST(DStringTest, AppendOfItsOwnText)
{
  // The source moves when the buffer grows.
  DString d(8);
  d.append("1234567");
  // Each pass doubles the text and outgrows the buffer, from 8 to 16, 32, 64 and 128 bytes, so the
  // source pointer is invalidated every time. Seven characters doubled four times make 112.
  for (int i = 0; i < 4; i++)
    d.append(d.get());
  EXPECT_EQ(d.length(), 7 * 16);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(std::strncmp(d.get() + 7 * i, "1234567", 7), 0);
}

TEST(DStringTest, Formatting)
{
  DString d("%d-%s", 42, "x");
  EXPECT_STREQ(d.get(), "42-x");

  // The output is far longer than the format: one regrowth to the reported size.
  DString g;
  std::string longArg(100, 'q');
  g.appendf("%s", longArg.c_str());
  EXPECT_EQ(std::string(g.get()), longArg);
  // 100 characters and the terminator need 101 bytes, which rounds up to 128.
  EXPECT_EQ(g.capacity, 128);

  DString chained;
  chained.appendf("a%c", 'b').appendf("%03d", 7).appendf("%s", "");
  EXPECT_STREQ(chained.get(), "ab007");

  // Appending after text keeps the text before it.
  DString after;
  after.append("prefix:");
  after.appendf("%s", std::string(500, 'z').c_str());
  // Seven characters of prefix and 500 more.
  EXPECT_EQ(after.length(), 507);
  EXPECT_EQ(std::strncmp(after.get(), "prefix:zzz", 10), 0);
}

TEST(DStringTest, ReplaceAll)
{
  struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"abXab", "ab", "Y", "YXY"},        // at start and end
      {"ababab", "ab", "-", "---"},       // adjacent
      {"aaa", "aa", "b", "ba"},           // no overlap, left to right
      {"path/to/x", "/", "\\/", "path\\/to\\/x"},
      {"none here", "zz", "y", "none here"},
      {"abc", "b", "", "ac"},
      {"abc", "b", nullptr, "ac"},
      {"", "a", "b", ""},
      {"xx", "x", "longer", "longerlonger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Large enough for each result in the table, so the replacement must not change the capacity.
    DString d(64);
    d.append(c.text);
    d.replaceAll(c.pattern, c.replacement);
    EXPECT_STREQ(d.get(), c.result);
    EXPECT_EQ(d.capacity, 64);
  }

  DString empty;
  empty.replaceAll("a", "b");
  // With no buffer there is nothing to search, and none is allocated.
  EXPECT_EQ(empty.data, nullptr);

  DString grown(8);
  grown.append("aaaa");
  grown.replaceAll("a", "bbbbb");
  EXPECT_STREQ(grown.get(), "bbbbbbbbbbbbbbbbbbbb");
  // Four characters become 20; with the terminator that is 21 bytes, hence 32.
  EXPECT_EQ(grown.capacity, 32);

  DString appended;
  appended.append(">");
  // Only the text being appended is searched, not what is already there. A null source adds
  // nothing.
  appended.appendReplacing("a.b.c", ".", "::").appendReplacing(nullptr, ".", "x");
  EXPECT_STREQ(appended.get(), ">a::b::c");
}

TEST(DStringDeathTest, EmptyPatternIsFatal)
{
  DString d;
  d.append("abc");
  // The failing assertion ends the process, so gtest runs each statement in a child and matches
  // its error output. A null pattern counts as an empty one.
  EXPECT_DEATH(d.appendReplacing("abc", "", "x"), "Assertion 'findLen' failed at lib1/plat/DString.cxx");
  EXPECT_DEATH(d.replaceAll(nullptr, "x"), "Assertion 'findLen' failed");
}

TEST(DStringTest, ReplaceAndRemoveChars)
{
  DString d;
  d.append("hello world");
  // The arguments are a start and an end that is not included, so 0 to 5 covers "hello".
  d.replace(0, 5, "bye");
  EXPECT_STREQ(d.get(), "bye world");
  // Equal start and end insert without removing, and the limit of 1 takes a single "!" from the
  // two.
  d.replace(9, 9, "!!", 1);
  EXPECT_STREQ(d.get(), "bye world!");
  d.replace(4, 9, nullptr);
  EXPECT_STREQ(d.get(), "bye !");
  // Out of range: unchanged.
  d.replace(3, 2, "x").replace(-1, 2, "x").replace(0, 6, "x");
  // The text has five characters: one call has its end before its start, one a negative start, and
  // one an end of 6.
  EXPECT_STREQ(d.get(), "bye !");
  // A source inside the buffer.
  d.replace(0, 0, d.get() + 1, 2);
  // The source was the "ye" of "bye !". Making room at the front shifts those bytes, so they have
  // to be secured first.
  EXPECT_STREQ(d.get(), "yebye !");

  // The argument is a set of characters, not a word: each y and e is dropped wherever it stands.
  d.removeChars("ye");
  EXPECT_STREQ(d.get(), "b !");
  DString none;
  none.removeChars("a");
  EXPECT_EQ(none.data, nullptr);
}

TEST(DStringTest, CopyAssignment)
{
  DString a(40);
  a.append("text");
  DString b;
  b.append("old");
  b = a;
  EXPECT_STREQ(b.get(), "text");
  // The copy takes over the source's capacity, 40 rounded up to 64, and not just the 5 bytes the
  // text needs.
  EXPECT_EQ(b.capacity, 64);
  DString& same = b;
  // Assigning an object to itself must not release the text before it has been read.
  b = same;
  EXPECT_STREQ(b.get(), "text");
  DString nothing;
  b = nothing;
  // Assigning from a string without a buffer drops the old buffer as well.
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0);
}

TEST(DStringTest, TakeBuf)
{
  DString d;
  d.append("mine");
  // The buffer now belongs to the caller, who has to delete[] it, and the string is back in its
  // initial state.
  char* t = d.takeBuf();
  EXPECT_STREQ(t, "mine");
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.capacity, 0);
  delete[] t;
}

struct WrapCase {
  const char* text;
  int width, indent;
  const char* result;
};

void checkWraps(const WrapCase* cases, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    const WrapCase& c = cases[i];
    // Names the text, width and indent in a failure message, since the cases share one assertion.
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.width << "/" << c.indent);
    DString d;
    d.append(c.text);
    d.wordWrap(c.width, c.indent);
    EXPECT_STREQ(d.get(), c.result);
  }
}

TEST(DStringTest, WordWrap)
{
  // The indent counts towards the width: four spaces and "three" take 9 of 10 columns, so "four"
  // needs a new line. A word wider than the line is left whole, leading spaces and existing line
  // breaks are kept, and trailing spaces go.
  const WrapCase cases[] = {
      {"aaa bbb ccc", 7, 0, "aaa bbb\nccc"},  // a line may reach the width exactly
      {"aaa bbb ccc", 6, 0, "aaa\nbbb\nccc"},
      {"one two three four\nfive six seven", 10, 4,
       "one two\n    three\n    four\nfive six\n    seven"},
      {"  lead  two", 20, 0, "  lead  two"},
      {"verylongword x", 4, 2, "verylongword\n  x"},
      {"x verylongword", 4, 0, "x\nverylongword"},
      {"end   ", 10, 0, "end"},
      {"a\n\nb", 10, 0, "a\n\nb"},
      {"a\n   b", 10, 0, "a\n   b"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9", 7, 0,
       "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9"},  // columns, not bytes
      {"", 10, 0, ""},
  };
  checkWraps(cases, sizeof cases / sizeof cases[0]);

  // Short words at 79 columns: 16 words of four letters fill a line exactly.
  std::string text, line;
  // Twenty words, of which 16 with 15 spaces between them take 64 + 15 = 79 columns; the remaining
  // four go to the second line.
  for (int i = 0; i < 20; i++)
    text += (i ? " " : "") + std::string("word");
  for (int i = 0; i < 16; i++)
    line += (i ? " " : "") + std::string("word");
  DString d;
  d.append(text.c_str());
  d.wordWrap(79, 0);
  EXPECT_EQ(std::string(d.get()), line + "\nword word word word");

  DString none;
  none.wordWrap(10, 2);
  EXPECT_EQ(none.data, nullptr);

  DString big(256);
  big.append("a b");
  big.wordWrap(1, 0);
  EXPECT_STREQ(big.get(), "a\nb");
  // Wrapping turns a space into a line break here, so the text does not grow and the buffer stays.
  EXPECT_EQ(big.capacity, 256);
}

TEST(DStringTest, WordWrapMeasuresWideCharacters)
{
  // These characters take two columns each: two of them, a space and a third need 4 + 1 + 2 = 7,
  // so a width of 5 breaks the line and 7 does not.
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!loc)
    GTEST_SKIP() << "no C.UTF-8 locale";
  locale_t old = uselocale(loc);
  const WrapCase cases[] = {
      {"\xE4\xB8\xAD\xE4\xB8\xAD \xE4\xB8\xAD", 5, 0, "\xE4\xB8\xAD\xE4\xB8\xAD\n\xE4\xB8\xAD"},
      {"\xE4\xB8\xAD\xE4\xB8\xAD \xE4\xB8\xAD", 7, 0, "\xE4\xB8\xAD\xE4\xB8\xAD \xE4\xB8\xAD"},
  };
  checkWraps(cases, sizeof cases / sizeof cases[0]);
  // The thread has to leave the locale before it is freed.
  uselocale(old);
  freelocale(loc);
}

// Variables of the test's own, so that nothing of the caller's environment
// decides the outcome.
class DStringExpandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    setenv("RIDO_DSTR_HOME", "/home/u", 1);
    setenv("RIDO_DSTR_EMPTY", "", 1);
    // A name starting with a digit, which a shell would not allow but the expansion accepts.
    setenv("1RIDO_DSTR", "digit", 1);
    // Makes sure the name is missing even if the caller's environment has it.
    unsetenv("RIDO_DSTR_UNSET");
  }
  void TearDown() override
  {
    unsetenv("RIDO_DSTR_HOME");
    unsetenv("RIDO_DSTR_EMPTY");
    unsetenv("1RIDO_DSTR");
  }
};

TEST_F(DStringExpandTest, Table)
{
  std::map<String, String> vars;
  // The same name as in the environment but with another value, so the result tells which source
  // was used.
  vars[String("RIDO_DSTR_HOME")] = String("/from/vars");
  vars[String("ONLY_VARS")] = String("v");
  vars[String("NULL_VALUE")] = String();

  // Without braces a name runs over letters, digits and underscores, so "-" ends it but "x" does
  // not. With braces anything up to "}" belongs to it, and a missing "}" is accepted. "$$" gives
  // one "$", and a "$" with no name after it disappears.
  struct {
    const char* text;
    bool useVars;
    const char* result;  // null: strict expansion throws
  } cases[] = {
      {"$RIDO_DSTR_HOME/.x", false, "/home/u/.x"},
      {"${RIDO_DSTR_HOME}x", false, "/home/ux"},
      {"$RIDO_DSTR_HOMEx", false, nullptr},
      {"$RIDO_DSTR_HOME-x", false, "/home/u-x"},
      {"a$$b", false, "a$b"},
      {"$$RIDO_DSTR_HOME", false, "$RIDO_DSTR_HOME"},
      {"$/", false, "/"},
      {"a$", false, "a"},
      {"${}x", false, "$x"},
      {"x${", false, "x$"},
      {"${RIDO_DSTR_HOME", false, "/home/u"},
      {"${RIDO_DSTR_HOME}}", false, "/home/u}"},
      {"$1RIDO_DSTR.", false, "digit."},
      {"[$RIDO_DSTR_EMPTY]", false, "[]"},
      {"$RIDO_DSTR_UNSET/x", false, nullptr},
      {"${RIDO DSTR UNSET}", false, nullptr},
      {"no refs", false, "no refs"},
      {"", false, ""},
      {"$RIDO_DSTR_HOME/.x", true, "/from/vars/.x"},
      {"$ONLY_VARS", true, "v"},
      {"[$NULL_VALUE]", true, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::map<String, String>* table = c.useVars ? &vars : nullptr;
    if (c.result) {
      DString strict(c.text, table, true);
      EXPECT_STREQ(strict.get(), c.result);
      // With no unknown names in the text, strict and lenient expansion have to agree.
      DString lenient(c.text, table, false);
      EXPECT_STREQ(lenient.get(), c.result);
      // The static form returns a bare array that the caller must delete[].
      char* t = DString::expandVars(c.text, table, true);
      EXPECT_STREQ(t, c.result);
      delete[] t;
    } else {
      EXPECT_THROW(DString(c.text, table, true), plat::Exception);
    }
  }
}

TEST_F(DStringExpandTest, UnsetVariable)
{
  try {
    DString d("a/$RIDO_DSTR_UNSET/b", nullptr, true);
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "unknown environment variable: RIDO_DSTR_UNSET");
    EXPECT_STREQ(e.type, "");
  }
  DString lenient("a/$RIDO_DSTR_UNSET/b${RIDO_DSTR_UNSET}", nullptr, false);
  // Both unknown references expand to nothing, which leaves the two slashes side by side.
  EXPECT_STREQ(lenient.get(), "a//b");

  // NULL_VALUE is in the table, so the environment is not consulted.
  setenv("NULL_VALUE_RIDO", "env", 1);
  std::map<String, String> vars;
  vars[String("NULL_VALUE_RIDO")] = String();
  DString fromTable("$NULL_VALUE_RIDO", &vars, true);
  EXPECT_STREQ(fromTable.get(), "");
  // The fixture does not know this variable, so the test removes it itself.
  unsetenv("NULL_VALUE_RIDO");
}

}  // namespace
