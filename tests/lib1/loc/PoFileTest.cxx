/*
 * Tests the reader of .po translation files at three levels: decoding one quoted string, parsing
 * whole entries from memory, and loading a file from a directory. Parsed entries go into the
 * shared process-wide catalogue and stay there, so the tests use invented locales and different
 * keys. Faults inside a file are checked through the captured log, since the parser reports them
 * and reads on.
 */
#include "lib1/loc/PoFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "tests/lib1/loc/support/LocTest.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using loc::Localize;
using loctest::LogCapture;
using loctest::recorder;
using testsupport::TempDir;
using testsupport::writeFile;

// The outcome of decoding one string: what the output held afterwards and the text of the
// exception, which is empty when none was thrown. Both can be filled, because a failure keeps what
// was decoded before it.
struct Quoted {
  std::string bytes;
  std::string error;
};

Quoted quoted(const char* text)
{
  plat::DString out(0);
  // Text already in the buffer, which proves that the parser appends and does not overwrite.
  out.append("<");
  Quoted q;
  try {
    loc::parseQuotedString(text, out);
  } catch (plat::Exception& e) {
    q.error = e.text;
    EXPECT_STREQ(e.type, "") << text;
  }
  // Read after the handler, so that the partial output of a failed call is compared too.
  q.bytes = out.get();
  return q;
}

TEST(PoFile, QuotedStrings)
{
  // An octal escape needs three digits and a value up to 255: \377 is accepted, \400 is 256 and
  // out of range. In "\12" the closing quote stands where the third digit belongs, which makes it
  // an invalid code; after \1 the text ends too soon, which is a different error. A zero byte is
  // dropped, so a\000b gives "ab". Leading spaces are allowed, a leading tab is not.
  struct Case {
    const char* text;
    const char* bytes;  // appended after "<"
    const char* error;
  } cases[] = {
      {"\"plain\"", "plain", ""},
      {"   \"lead spaces\"", "lead spaces", ""},
      {"\"\"", "", ""},
      {"\"\\\"\\'\\?\\\\\"", "\"'?\\", ""},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v", ""},
      {"\"\\x41\\x7a\\xC3\\xa9\"", "Az\xc3\xa9", ""},
      {"\"\\101\\060\\377\"", "A0\xff", ""},
      {"\"a\\000b\"", "ab", ""},
      {"\"\\400\"", "", "Octal escape code out of range"},
      {"\"ok\\q12\"", "ok", "Invalid escape code"},
      {"\"\\12x\"", "", "Invalid escape code"},
      {"\"\\12\"", "", "Invalid escape code"},
      {"\"\\1\"", "", "Invalid escape at end"},
      {"\"abc\\", "abc", "Invalid escape at end"},
      {"\"\\x4\"", "", "Invalid hex escape"},
      {"\"\\x4g\"", "", "Invalid hex escape"},
      {"\"\\x4", "", "Invalid hex escape at end"},
      {"\"\\x", "", "Invalid hex escape at end"},
      {"\"unterminated", "unterminated", "Missing terminator"},
      {"x\"junk\"", "", "Junk preceding string data"},
      {"\t\"tab\"", "", "Junk preceding string data"},
      {"\"a\" b", "a", "Junk following string data"},
      {"\"a\"\"b\"", "a", "Junk following string data"},
      {"", "", "Junk following string data"},
      {"   ", "", "Junk following string data"},
  };
  for (const Case& c : cases) {
    Quoted q = quoted(c.text);
    EXPECT_EQ(q.bytes, std::string("<") + c.bytes) << c.text;
    EXPECT_EQ(q.error, c.error) << c.text;
  }
}

// Parses text as the file "f.po" of the locale "pt_TEST" and returns the
// logged errors.
std::vector<std::string> parse(const std::string& text)
{
  LogCapture capture;
  // The stream is given the text's own memory, so the text has to outlive the parsing; it does, as
  // the caller's argument.
  rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
  loc::parsePoFile(in, "f.po", "pt_TEST", Localize::instance());
  return recorder().errors();
}

// Returns null when the key was not stored, so that tests can check for absence as well as for
// content. The pointer is the catalogue's own, not a copy.
const char* stored(const char* key)
{
  loc::Translation* t = Localize::instance().find("pt_TEST", key);
  return t ? t->str : nullptr;
}

// The entry with an empty msgid is the file's header and must not become a translation. Comment
// lines may stand between a msgid and its msgstr without breaking the entry.
TEST(PoFile, EntriesAndTheHeader)
{
  EXPECT_TRUE(parse("# header\n"
                    "msgid \"\"\n"
                    "msgstr \"\"\n"
                    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                    "\n"
                    "#: somewhere\n"
                    "msgid \"po_auth\"\n"
                    "# between the lines\n"
                    "msgstr \"Too many failures\"\n")
                  .empty());
  EXPECT_STREQ(stored("po_auth"), "Too many failures");
  EXPECT_EQ(stored(""), nullptr);
  // Looks in the map itself as well, so the check does not rest on how find treats an empty key.
  EXPECT_EQ(Localize::instance().catalogue["pt_TEST"].count(""), 0u);
}

// Quoted lines extend whichever string came last, msgid or msgstr: "po_" and "split" form one key.
// Carriage returns are dropped, extra blank lines are harmless, and the end of the data closes the
// last entry.
TEST(PoFile, ContinuationsCarriageReturnsAndTheLastLine)
{
  EXPECT_TRUE(parse("msgid \"po_\"\r\n"
                    "\"split\"\r\n"
                    "msgstr \"one, \"\r\n"
                    "\"two, \"\n"
                    "\"three\"\n"
                    "\n\n\n"
                    "msgid \"po_last\"\n"
                    "msgstr \"no final line feed\"")
                  .empty());
  EXPECT_STREQ(stored("po_split"), "one, two, three");
  EXPECT_STREQ(stored("po_last"), "no final line feed");
}

TEST(PoFile, BadLinesAreLoggedAndPassedOver)
{
  std::vector<std::string> errors = parse(
      "msgctxt \"ctx\"\n"             // 1
      "msgid \"po_a\"\n"              // 2
      "msgid \"po_b\"\n"              // 3
      "msgstr \"a text\"\n"           // 4
      "msgstr \"again\"\n"            // 5
      "nospace\n"                     // 6
      "\n"                            // 7
      "msgid \"po_c\"\n"              // 8
      "\n"                            // 9
      "\"more\"\n"                    // 10
      "msgstr \"c text\"\n"           // 11
      "\n"                            // 12
      "msgid \n"                      // 13
      "msgstr \"x\"\n"                // 14
      "\n"                            // 15
      "msgid \"po_d\"\n"              // 16
      "msgstr \"bad \\q escape\" \n"  // 17
      "\n"                            // 18
      "msgid \"po_e\"\n");            // 19, then the end: 20
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "f.po:1 Expected msgid",
                        "f.po:3 Expected msgstr",
                        "f.po:5 Bad command or string",
                        "f.po:6 Bad command or string",
                        "f.po:9 Expected msgstr",
                        "f.po:13 Junk following string data",
                        "f.po:17 Invalid escape code",
                        "f.po:20 Expected msgstr",
                    }));
  EXPECT_STREQ(stored("po_a"), "a text");
  EXPECT_EQ(stored("po_b"), nullptr);
  // After "Expected msgstr" the entry keeps its msgid, which continuation
  // lines extend.
  EXPECT_STREQ(stored("po_cmore"), "c text");
  // A failed string keeps what was decoded before the fault.
  EXPECT_STREQ(stored("po_d"), "bad ");
  EXPECT_EQ(stored("po_e"), nullptr);
}

// The escape \xe9 is valid syntax and decodes to a single byte; it is the finished text that fails
// the UTF-8 check and gets U+FFFD in its place.
TEST(PoFile, InvalidUtf8IsRepaired)
{
  EXPECT_EQ(parse("msgid \"po_latin\"\nmsgstr \"caf\\xe9\"\n"),
            std::vector<std::string>{"Bad UTF-8 in po_latin from f.po for 'pt_TEST' locale"});
  EXPECT_STREQ(stored("po_latin"), "caf\xef\xbf\xbd");
}

TEST(PoFile, LoadingFiles)
{
  TempDir dir;
  Localize& cat = Localize::instance();
  {
    LogCapture capture(30);
    // A locale without a file is normal: the result is false and nothing is logged.
    EXPECT_FALSE(loc::loadPoFile(dir.path.c_str(), "pt_LOAD", cat));
    EXPECT_TRUE(recorder().texts().empty());
  }

  // The name is built from "strings.", the locale and ".po", which is how loadPoFile finds it in
  // the directory.
  std::string file = dir.file("strings.pt_LOAD.po");
  writeFile(file, "msgid \"po_loaded\"\nmsgstr \"yes\"\n");
  {
    LogCapture capture(30);
    EXPECT_TRUE(loc::loadPoFile(dir.path.c_str(), "pt_LOAD", cat));
    EXPECT_EQ(recorder().texts(), std::vector<std::string>{"Loaded strings from " + file});
    EXPECT_STREQ(cat.find("pt_LOAD", "po_loaded")->str, "yes");
  }

  // An entry that cannot be read at all: a directory in the file's place.
  std::string dirFile = dir.file("strings.pt_DIR.po");
  // The name exists but cannot be read as a file, so this must be logged as an error, unlike a
  // missing file.
  ASSERT_EQ(mkdir(dirFile.c_str(), 0700), 0);
  {
    LogCapture capture(30);
    EXPECT_FALSE(loc::loadPoFile(dir.path.c_str(), "pt_DIR", cat));
    ASSERT_EQ(recorder().errors().size(), 1u);
    // rfind with position 0 tests for a prefix. The rest, in brackets, is left out of the
    // comparison because it is the system's own wording.
    EXPECT_EQ(recorder().errors()[0].rfind("Error loading strings from " + dirFile + " [", 0), 0u)
        << recorder().errors()[0];
  }

  // A line that is too long ends the file; entries before it stay.
  std::string longFile = dir.file("strings.pt_LONG.po");
  // One good entry, then a msgid of 262145 characters. The exception ends the whole file, so
  // "lost" is never reached.
  writeFile(longFile, "msgid \"po_before\"\nmsgstr \"kept\"\n\nmsgid \"" +
                          std::string(262145, 'x') + "\"\nmsgstr \"lost\"\n");
  {
    LogCapture capture(30);
    // False does not mean that nothing was stored: po_before was added before the failure and is
    // not taken back.
    EXPECT_FALSE(loc::loadPoFile(dir.path.c_str(), "pt_LONG", cat));
    EXPECT_EQ(recorder().errors(),
              std::vector<std::string>{"Error loading strings from " + longFile +
                                       " [String exceeds maximum length]"});
    EXPECT_STREQ(cat.find("pt_LONG", "po_before")->str, "kept");
  }
}

}  // namespace
