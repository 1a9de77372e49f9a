// Fuzz target for the UTF-8 operations and the variable expansion of the
// growable text buffer: the parsers that every text from outside (parameter
// values, translations, log lines, clipboard text) passes through.
//
// Besides running under the sanitizers, each input is checked against
// properties that must hold for any bytes; a broken one aborts.

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Utf8.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "Utf8Fuzz: %s\n", what);
    std::abort();
  }
}

plat::String own(char* text)
{
  plat::String s;
  s.adopt(text);
  return s;
}

// Walks a NUL-terminated text by hand with the decoder and re-encodes every
// valid character; for valid text the result must be the text itself.
void checkDecoder(const char* text, bool valid)
{
  std::string rebuilt;
  const char* p = text;
  bool sawInvalid = false;
  while (*p) {
    unsigned char lead = static_cast<unsigned char>(*p++);
    int value = lead;
    if (lead >= 0x80) {
      char* cursor = const_cast<char*>(p);
      value = plat::utf8Decode(lead, &cursor, 4);
      check(cursor >= p && cursor - p <= 3, "decoder moved too far");
      p = cursor;
    }
    if (value < 0) {
      sawInvalid = true;
      continue;
    }
    check(value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF), "decoder accepted a bad value");
    char buf[4];
    char* e = buf;
    plat::utf8Encode(value, &e);
    rebuilt.append(buf, static_cast<size_t>(e - buf));
  }
  check(sawInvalid != valid, "decoder and validator disagree");
  if (valid)
    check(rebuilt == text, "decode and encode do not round-trip");
}

// True when every character of valid text survives Latin-1: up to U+00FF or
// the euro sign, but not U+0080, whose byte stands for the euro sign.
bool latin1Representable(const char* text)
{
  const char* p = text;
  while (*p) {
    unsigned char lead = static_cast<unsigned char>(*p++);
    if (lead < 0x80)
      continue;
    char* cursor = const_cast<char*>(p);
    int value = plat::utf8Decode(lead, &cursor, 4);
    p = cursor;
    if (value == 0x80 || (value > 0xFF && value != 0x20AC))
      return false;
  }
  return true;
}

void checkUtf8(const char* data, size_t size, const char* text)
{
  // The range form over the exact input must read nothing past it (the
  // sanitizer watches) and see the same text as the NUL-terminated copy.
  const char* end = data + size;
  bool valid = plat::isValidUtf8(text);
  check(plat::isValidUtf8(data, end) == valid, "range and NUL forms disagree");
  checkDecoder(text, valid);

  plat::String clean = own(plat::utf8Sanitise(data, end));
  check(plat::isValidUtf8(clean.get()), "sanitised text is invalid");
  if (valid)
    check(std::strcmp(clean.get(), text) == 0, "sanitising changed valid text");
  // A range end that cuts a sequence refuses its lead before reading on,
  // so the NUL form is compared with the NUL form only.
  plat::String whole = own(plat::utf8Sanitise(text));
  int maxBytes = size ? static_cast<unsigned char>(data[0]) % 16 : 0;
  plat::String cut = own(plat::utf8Sanitise(text, nullptr, maxBytes));
  check(plat::isValidUtf8(whole.get()) && plat::isValidUtf8(cut.get()), "sanitised text is invalid");
  size_t cutLen = std::strlen(cut.get());
  check(static_cast<int>(cutLen) <= maxBytes, "sanitised text exceeds maxBytes");
  check(std::strncmp(cut.get(), whole.get(), cutLen) == 0, "cut sanitised text is not a prefix");
  check(cutLen == std::strlen(whole.get()) || static_cast<int>(cutLen) > maxBytes - 4,
        "sanitised text cut too early");

  check(plat::utf8Width(data, end) >= 0, "negative width");

  char* latinEnd = nullptr;
  plat::String latin = own(plat::utf8ToLatin1(data, end, &latinEnd));
  check(latinEnd == latin.get() + std::strlen(latin.get()), "Latin-1 end misplaced");
  plat::String back = own(plat::latin1ToUtf8(latin.get()));
  check(plat::isValidUtf8(back.get()), "Latin-1 to UTF-8 gave invalid text");
  if (valid && latin1Representable(text))
    check(std::strcmp(back.get(), text) == 0, "Latin-1 round trip changed the text");

  char* utf8End = nullptr;
  plat::String fromLatin = own(plat::latin1ToUtf8(data, end, &utf8End));
  check(utf8End == fromLatin.get() + std::strlen(fromLatin.get()), "UTF-8 end misplaced");
  check(plat::isValidUtf8(fromLatin.get()), "Latin-1 input gave invalid UTF-8");

  plat::MBuf<unsigned char> buf;
  int n = plat::latin1ToUtf8Buf(static_cast<int>(size), data, buf);
  check(n == buf.length && std::strcmp(reinterpret_cast<char*>(buf.data), fromLatin.get()) == 0,
        "buffer form of Latin-1 to UTF-8 differs");
  n = plat::utf8ToLatin1Buf(static_cast<int>(size), data, buf);
  check(n == buf.length && std::strcmp(reinterpret_cast<char*>(buf.data), latin.get()) == 0,
        "buffer form of UTF-8 to Latin-1 differs");

  plat::String escaped = own(plat::utf8Escape(text, '~'));
  check(plat::isValidUtf8(escaped.get()), "escaped line is invalid");
  for (const char* p = escaped.get(); *p; p++)
    check(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F, "escaped line holds a control byte");
  check(std::strlen(escaped.get()) <= 4 * std::strlen(text), "escaped line too long");

  int len = static_cast<int>(std::strlen(text));
  int start = size > 1 ? static_cast<unsigned char>(data[1]) % (len + 2) - 1 : 0;
  int rangeLen = size > 2 ? static_cast<unsigned char>(data[2]) % (len + 2) - 1 : -1;
  plat::utf8AlignRange(text, &start, &rangeLen);
  check(start >= 0 && start <= len && rangeLen >= 0 && start + rangeLen <= len, "aligned range out of bounds");
  check(start == len || (text[start] & 0xC0) != 0x80, "aligned start inside a character");
}

// Bytes other than blank and line feed survive wrapping in their order.
std::string withoutBreaks(const char* text)
{
  std::string s;
  for (const char* p = text; *p; p++) {
    if (*p != ' ' && *p != '\n')
      s += *p;
  }
  return s;
}

void checkDString(const char* text, size_t size, const uint8_t* data)
{
  std::map<plat::String, plat::String> vars;
  vars[plat::String("A")] = plat::String("alpha");
  vars[plat::String("HOME")] = plat::String("/home/fuzz");
  vars[plat::String("N")] = plat::String();

  plat::DString lenient(text, &vars, false);
  bool threw = false;
  try {
    plat::DString strict(text, &vars, true);
    check(std::strcmp(strict.get(), lenient.get()) == 0, "strict and lenient expansions differ");
  } catch (const plat::Exception& e) {
    threw = true;
    check(std::strncmp(e.text, "unknown environment variable: ", 30) == 0, "unexpected exception text");
  }
  if (!threw && !std::strchr(text, '$'))
    check(std::strcmp(lenient.get(), text) == 0, "expansion changed text without references");

  plat::DString wrapped;
  wrapped.append(text);
  int width = size ? data[0] % 40 : 0;
  int indent = size > 1 ? data[1] % 8 : 0;
  wrapped.wordWrap(width, indent);
  check(withoutBreaks(wrapped.get()) == withoutBreaks(text), "wrapping lost or added text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Widths are measured with the C library under a UTF-8 locale, as the
  // help text is.
  static bool localeSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)localeSet;

  if (size > 1 << 16)
    return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* bytes = size ? reinterpret_cast<const char*>(data) : text.c_str();
  checkUtf8(bytes, size, text.c_str());
  checkDString(text.c_str(), size, data);
  return 0;
}
