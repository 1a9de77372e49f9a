/*
 * Formats texts with chained arguments and compares both the result and the error log. A
 * placeholder that cannot be filled stays in the output with its percent sign doubled, and the
 * complaint is logged with the whole text. The table covers numbering, sign, hexadecimal and
 * precision, and the last test shows how several failures in one call are reported.
 */
#include "lib1/loc/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib1/loc/support/LocTest.h"

namespace {

using loc::FormatArg;
using loctest::LogCapture;
using loctest::recorder;

std::string fmt(const char* text, const FormatArg* args)
{
  plat::String out;
  loc::format(out, text, args);
  return out.get();
}

TEST(Format, Table)
{
  // Arguments are built per case: a, b text; neg -5 signed; big 4294967295
  // unsigned; ff 255 unsigned.
  FormatArg b("b");
  // Arguments form a chain through pointers, so b must exist before ab and outlive it.
  FormatArg ab("a", &b);
  FormatArg a("a");
  // The literal's type matters: 5 prints as +5 under %+D but is refused by %X, while 5u is refused
  // by %+D.
  FormatArg five(5);
  FormatArg neg(-5);
  FormatArg fiveU(5u);
  FormatArg big(4294967295u);
  FormatArg ff(255u);
  FormatArg nullText(static_cast<const char*>(nullptr));
  // Four 2-byte characters.
  FormatArg umlauts("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f");
  FormatArg bad(
      "x\xff"
      "y");
  FormatArg two2("2", nullptr);
  FormatArg oneTwo("1", &two2);

  struct Case {
    const char* text;
    // Head of the chain, or null for no arguments. An unnumbered %S works with a single argument;
    // with the two of ab it is refused.
    const FormatArg* args;
    // Precision counts bytes but keeps characters whole: %.3S on the umlauts yields one 2-byte
    // character, because the second would need a fourth byte. The repaired text of %.5S is 1 + 3 +
    // 1 = 5 bytes.
    const char* expected;
    bool logged;
  } cases[] = {
      {"%1$S, %2$S", &ab, "a, b", false},
      {"%2$S %1$S", &ab, "b a", false},
      {"[%S]", &a, "[a]", false},
      {"%S", &ab, "%%S", true},
      {"%S", nullptr, "%%S", true},
      {"%D", &big, "4294967295", false},
      {"%D", &neg, "-5", false},
      {"%+D", &five, "+5", false},
      {"%+D", &neg, "-5", false},
      {"%+D", &fiveU, "%%+D", true},
      {"%X", &ff, "ff", false},
      {"%X", &five, "%%X", true},
      {"%+X", &ff, "%%+X", true},
      {"%.3S", &umlauts, "\xc3\xa4", false},
      {"%.4S", &umlauts, "\xc3\xa4\xc3\xb6", false},
      {"%.100S", &umlauts, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", false},
      // A precision also repairs what it keeps; without one the text is
      // copied as it is.
      {"%.5S", &bad, "x\xef\xbf\xbdy", false},
      {"%S", &bad,
       "x\xff"
       "y",
       false},
      {"%.0S", &a, "%%.0S", true},
      {"%0$S", &a, "%%0$S", true},
      {"%3$S", &ab, "%%3$S", true},
      {"%1$S", nullptr, "%%1$S", true},
      {"%.2D", &five, "%%.2D", true},
      {"%+S", &a, "%%+S", true},
      {"%D", &a, "%%D", true},
      {"%S", &five, "%%S", true},
      {"%s", &a, "%%s", true},
      {"%5D", &five, "%%5D", true},
      {"end %", nullptr, "end %%", true},
      {"%", &a, "%%", true},
      {"%S", &nullText, "", false},
      {"12345%%", nullptr, "12345%", false},
      {"100%% of %S", &a, "100% of a", false},
      // Modifiers in any order, each once.
      {"%1$+D", &five, "+5", false},
      {"%+1$D", &five, "+5", false},
      {"%1$.1S", &ab, "a", false},
      {"%.1$S", &ab, "%%.1$S", true},
      {"%++D", &five, "%%++D", true},
      {"%1$2$S", &ab, "%%1$2$S", true},
      {"%.1.1S", &a, "%%.1.1S", true},
      // A failed placeholder does not stop the others.
      {"%1$S %3$S %2$S", &ab, "a %%3$S b", true},
      {"%1$S-%1$S", &oneTwo, "1-1", false},
      {"%99999999999$S", &a, "%%99999999999$S", true},
      {"plain", nullptr, "plain", false},
      {"", nullptr, "", false},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the errors of one case from counting in the next.
    LogCapture capture;
    EXPECT_EQ(fmt(c.text, c.args), c.expected) << c.text;
    std::vector<std::string> expectedLog;
    if (c.logged)
      expectedLog.push_back(std::string("Bad loc string for args - ") + c.text);
    EXPECT_EQ(recorder().errors(), expectedLog) << c.text;
  }
}

TEST(Format, OneLogLinePerCallAndOutReplaced)
{
  LogCapture capture;
  plat::String out("old text");
  FormatArg a("a");
  // %D and %X reject a text argument and %Q is unknown. These three failures share one log line,
  // and %S still receives its argument.
  loc::format(out, "%D %X %S %Q", &a);
  EXPECT_STREQ(out.get(), "%%D %%X a %%Q");
  EXPECT_EQ(recorder().errors(), std::vector<std::string>{"Bad loc string for args - %D %X %S %Q"});
}

}  // namespace
