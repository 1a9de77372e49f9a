/*
 * Reads translation entries line by line and stores them in a catalogue. loadPoFile opens the file
 * and hands the stream to parsePoFile, a three-state machine that collects msgid and msgstr
 * through parseQuotedString and stores the pair at an empty line or at the end of the data. A
 * fault within a line is caught there and logged with its line number, so parsing goes on. A
 * plat::Exception from reading the stream, the end of data aside, leaves the loop and makes
 * loadPoFile return false.
 */
#include "lib1/loc/PoFile.h"

#include <cstring>
#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/Hex.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FileInStream.h"

namespace loc {

namespace {

bool isOctal(char c)
{
  return c >= '0' && c <= '7';
}

// The byte of a one-character escape, or -1.
int simpleEscape(char c)
{
  switch (c) {
    case '"':
    case '\'':
    case '?':
    case '\\':
      return c;
    case 'a':
      return 7;
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    default:
      return -1;
  }
}

// Decoded bytes are collected here and appended to the caller's buffer in
// one piece, also when the string turns out to be malformed.
class Decoded {
public:
  explicit Decoded(plat::DString& o) : out(o) {}
  // Being in the destructor, this append also happens while an exception unwinds
  // parseQuotedString.
  ~Decoded() { out.append(bytes.c_str(), static_cast<int>(bytes.size())); }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  void add(int byte)
  {
    // A NUL byte would end the C text; it carries nothing.
    if (byte != 0)
      bytes += static_cast<char>(byte);
  }

private:
  plat::DString& out;
  std::string bytes;
};

}  // namespace

void parseQuotedString(const char* text, plat::DString& out)
{
  const char* p = text;
  // Only spaces may come before the opening quote, and nothing at all may follow the closing one,
  // not even a space.
  while (*p == ' ')
    p++;
  if (!*p)
    throw plat::Exception("Junk following string data");
  if (*p != '"')
    throw plat::Exception("Junk preceding string data");
  p++;

  Decoded decoded(out);
  for (;;) {
    char c = *p;
    if (!c)
      throw plat::Exception("Missing terminator");
    if (c == '"')
      break;
    p++;
    if (c != '\\') {
      decoded.add(static_cast<unsigned char>(c));
      continue;
    }
    // The length includes the escape letter and the closing quote, so the tests against 3 only
    // prevent reading past the end: \x4" passes with exactly 3 and is refused by the digit test
    // instead.
    size_t left = std::strlen(p);
    if (left == 0)
      throw plat::Exception("Invalid escape at end");
    int simple = simpleEscape(*p);
    if (simple >= 0) {
      decoded.add(simple);
      p++;
    } else if (*p == 'x') {
      if (left < 3)
        throw plat::Exception("Invalid hex escape at end");
      int byte = 0;
      if (!plat::addHexDigit(p[1], &byte) || !plat::addHexDigit(p[2], &byte))
        throw plat::Exception("Invalid hex escape");
      decoded.add(byte);
      p += 3;
    } else {
      if (left < 3)
        throw plat::Exception("Invalid escape at end");
      // Exactly three digits are required: \101 gives 1*64 + 0*8 + 1 = 65, \377 gives 255, and
      // \400 gives 256, which no longer fits a byte.
      if (!isOctal(p[0]) || !isOctal(p[1]) || !isOctal(p[2]))
        throw plat::Exception("Invalid escape code");
      int value = (p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0');
      if (value > 255)
        throw plat::Exception("Octal escape code out of range");
      decoded.add(value);
      p += 3;
    }
  }
  p++;
  if (*p)
    throw plat::Exception("Junk following string data");
}

void parsePoFile(rdr::InStream& in, const char* fileName, const char* locale, Localize& catalogue)
{
  enum { ExpectMsgid = 0, AfterMsgid = 1, AfterMsgstr = 2 };
  int state = ExpectMsgid;
  plat::DString msgid(0);
  plat::DString msgstr(0);
  plat::DString line(0);
  int lineNo = 0;
  bool atEnd = false;

  while (!atEnd) {
    lineNo++;
    try {
      in.readLineString(&line, 0);
    } catch (rdr::EndOfStream&) {
      // The end of the data ends the last entry as an empty line would.
      atEnd = true;
      line.data[0] = 0;
    }
    const char* text = line.get();
    try {
      if (!*text) {
        if (state == AfterMsgid)
          throw plat::Exception("Expected msgstr");
        // An entry with an empty msgid is not stored; since both texts are cleared below, further
        // empty lines in a row store nothing either.
        if (*msgid.get())
          catalogue.addFileTranslation(locale, msgid.get(), msgstr.get(), fileName);
        msgid.data[0] = 0;
        msgstr.data[0] = 0;
        state = ExpectMsgid;
      } else if (text[0] == '#') {
        // A comment, also between the lines of an entry.
      } else if (text[0] == '"') {
        parseQuotedString(text, state == AfterMsgid ? msgid : msgstr);
      } else {
        const char* space = std::strchr(text, ' ');
        // After a msgstr only continuation strings, comments or an empty line are accepted, so the
        // next msgid needs an empty line before it.
        if (!space || state == AfterMsgstr)
          throw plat::Exception("Bad command or string");
        std::string keyword(text, static_cast<size_t>(space - text));
        const char* expected = state == ExpectMsgid ? "msgid" : "msgstr";
        if (keyword != expected)
          throw plat::Exception(1, "Expected %s", expected);
        // The state moves on before the string is parsed, so that after a malformed string the
        // continuation lines still go to the text of this keyword.
        state = state == ExpectMsgid ? AfterMsgid : AfterMsgstr;
        parseQuotedString(space + 1, state == AfterMsgid ? msgid : msgstr);
      }
    } catch (plat::Exception& e) {
      Localize::log().error("%s:%d %s", fileName, lineNo, e.text);
    }
  }
}

bool loadPoFile(const char* directory, const char* locale, Localize& catalogue)
{
  plat::DString fileName("%s%cstrings.%s.po", directory, '/', locale);
  if (!plat::pathExists(fileName.get()))
    return false;
  try {
    rdr::FileInStream in(fileName.get(), false);
    // Entries stored before a read failure stay in the catalogue although false is returned.
    parsePoFile(in, fileName.get(), locale, catalogue);
    Localize::log().info("Loaded strings from %s", fileName.get());
  } catch (plat::Exception& e) {
    Localize::log().error("Error loading strings from %s [%s]", fileName.get(), e.text);
    return false;
  }
  return true;
}

}  // namespace loc
