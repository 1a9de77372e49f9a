// UTF-8 text under one strict rule.
//
// Every whole-text operation walks its input with utf8Decode, so that a
// sequence counts as invalid in exactly the same way for validation,
// sanitising, measuring, conversion and log escaping. Invalid input never
// throws: it reads as a failure that covers the lead byte and whatever
// continuation bytes the decoder consumed, and the walk resumes behind them.

#include "lib1/plat/Utf8.h"

#include <cwchar>
#include <cstring>

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

namespace plat {

namespace {

const int replacementChar = 0xFFFD;
const int euroSign = 0x20AC;
const unsigned char latin1Euro = 0x80;

inline bool isContinuation(unsigned char b)
{
  return (b & 0xC0) == 0x80;
}

int encodedLength(int value)
{
  if (value < 0x80)
    return 1;
  if (value < 0x800)
    return 2;
  if (value < 0x10000)
    return 3;
  return 4;
}

// Steps over one character of a text that ends at `end` (null: at its NUL).
// Returns the character's value, -1 for an invalid sequence, or 0 at the end
// of the text; *p is left where the next character starts.
int nextChar(const char** p, const char* end)
{
  if (end && *p >= end)
    return 0;
  unsigned char lead = static_cast<unsigned char>(**p);
  if (lead == 0)
    return 0;
  (*p)++;
  if (lead < 0x80)
    return lead;
  int maxLen = end ? static_cast<int>(end - *p) + 1 : 4;
  char* cursor = const_cast<char*>(*p);
  int value = utf8Decode(lead, &cursor, maxLen);
  *p = cursor;
  return value;
}

// Length of the text as the walks see it: up to `end` or the first NUL.
int textLength(const char* start, const char* end)
{
  if (!start)
    return 0;
  if (!end)
    return strLen(start);
  if (end <= start)
    return 0;
  const void* nul = std::memchr(start, 0, static_cast<size_t>(end - start));
  return static_cast<int>((nul ? static_cast<const char*>(nul) : end) - start);
}

// The Latin-1 form of one decoded character.
char latin1Of(int value)
{
  if (value > 0 && value <= 0xFF)
    return static_cast<char>(value);
  if (value == euroSign)
    return static_cast<char>(latin1Euro);
  return '?';
}

int utf8LengthOfLatin1(unsigned char b)
{
  if (b == latin1Euro)
    return 3;
  return b < 0x80 ? 1 : 2;
}

// The converters write into storage that the caller sized exactly, so that
// the MBuf forms can hand a wiping buffer storage that held nothing else.
int latin1Size(const char* start, const char* end)
{
  int len = textLength(start, end);
  int size = 1;
  for (int i = 0; i < len; i++)
    size += utf8LengthOfLatin1(static_cast<unsigned char>(start[i]));
  return size;
}

char* latin1Convert(const char* start, const char* end, char* out)
{
  int len = textLength(start, end);
  for (int i = 0; i < len; i++) {
    unsigned char b = static_cast<unsigned char>(start[i]);
    utf8Encode(b == latin1Euro ? euroSign : b, &out);
  }
  *out = 0;
  return out;
}

int utf8CharCount(const char* start, const char* end)
{
  int count = 0;
  if (!start)
    return 0;
  const char* p = start;
  while (nextChar(&p, end) != 0)
    count++;
  return count;
}

char* utf8Convert(const char* start, const char* end, char* out)
{
  if (start) {
    const char* p = start;
    int value;
    while ((value = nextChar(&p, end)) != 0)
      *out++ = latin1Of(value);
  }
  *out = 0;
  return out;
}

// Hands `size` bytes of fresh storage to `out`, releasing (and, with its
// flag, wiping) what it held.
unsigned char* replaceStorage(MBuf<unsigned char>& out, int size)
{
  out.clear();
  out.data = new unsigned char[size];
  out.length = 0;
  return out.data;
}

// The byte form of an escaped log byte: E, then "M" for the high bit, then
// '^' and the control's letter, or '-' and the byte itself.
char* escapeByte(char* out, unsigned char b, int escape)
{
  *out++ = static_cast<char>(escape);
  if (b >= 0x80) {
    *out++ = 'M';
    b &= 0x7F;
  }
  if (b <= 0x20 || b == 0x7F) {
    *out++ = '^';
    *out++ = static_cast<char>(b ^ 0x40);
  } else {
    *out++ = '-';
    *out++ = static_cast<char>(b);
  }
  return out;
}

}  // namespace

int utf8Decode(unsigned lead, char** cursor, int maxLen)
{
  int n = 0;
  unsigned mask = 0x80;
  while (n < 8 && (lead & mask)) {
    n++;
    mask >>= 1;
  }
  if (n < 2 || n > 4 || n > maxLen)
    return -1;
  int value = static_cast<int>(lead & (mask - 1));
  for (int i = 1; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(**cursor);
    if (!isContinuation(b))
      return -1;
    value = value * 64 + (b & 0x3F);
    (*cursor)++;
  }
  if (value > 0x10FFFF)
    return -1;
  if (value >= 0xD800 && value <= 0xDFFF)
    return -1;
  if ((value >= 0xFDD0 && value <= 0xFDEF) || (value & 0xFFFE) == 0xFFFE)
    return -1;
  if (encodedLength(value) != n)
    return -1;
  return value;
}

void utf8Encode(int value, char** cursor)
{
  // A negative value is as far outside Unicode as one above U+10FFFF.
  if (static_cast<unsigned>(value) > 0x10FFFF)
    throw Exception("Unicode out of range");
  unsigned v = static_cast<unsigned>(value);
  char* p = *cursor;
  if (v < 0x80) {
    *p++ = static_cast<char>(v);
  } else if (v < 0x800) {
    *p++ = static_cast<char>(0xC0 | (v >> 6));
    *p++ = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (v >> 12));
    *p++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (v & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (v >> 18));
    *p++ = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (v & 0x3F));
  }
  *cursor = p;
}

void utf8Prev(char** cursor, const char* begin)
{
  char* p = *cursor;
  const char* limit = begin ? begin : p - 4;
  if (p <= limit)
    return;
  p--;
  while (p > limit && isContinuation(static_cast<unsigned char>(*p)))
    p--;
  *cursor = p;
}

bool isValidUtf8(const char* start, const char* end)
{
  if (!start)
    return true;
  const char* p = start;
  int value;
  while ((value = nextChar(&p, end)) != 0) {
    if (value < 0)
      return false;
  }
  return true;
}

char* utf8Sanitise(const char* start, const char* end, int maxBytes)
{
  DString out(textLength(start, end) + 10);
  // The length is kept here rather than rescanned for every character.
  int used = 0;
  if (start) {
    const char* p = start;
    int value;
    while ((value = nextChar(&p, end)) != 0) {
      if (value < 0)
        value = replacementChar;
      int encLen = encodedLength(value);
      if (maxBytes >= 0 && used + encLen > maxBytes)
        break;
      out.reserve(used + encLen + 1);
      char* e = out.data + used;
      utf8Encode(value, &e);
      used += encLen;
      *e = 0;
    }
  }
  return out.takeBuf();
}

int utf8Width(const char* start, const char* end)
{
  int width = 0;
  if (!start)
    return 0;
  const char* p = start;
  int value;
  while ((value = nextChar(&p, end)) > 0) {
    int w = wcwidth(static_cast<wchar_t>(value));
    width += w < 0 ? 1 : w;
  }
  return width;
}

char* utf8ToLatin1(const char* start, const char* end, char** outEnd)
{
  char* text = new char[utf8CharCount(start, end) + 1];
  char* e = utf8Convert(start, end, text);
  if (outEnd)
    *outEnd = e;
  return text;
}

char* latin1ToUtf8(const char* lStart, const char* lEnd, char** outEnd)
{
  PLAT_ASSERT(lStart || !lEnd);
  char* text = new char[latin1Size(lStart, lEnd)];
  char* e = latin1Convert(lStart, lEnd, text);
  if (outEnd)
    *outEnd = e;
  return text;
}

int latin1ToUtf8Buf(int len, const char* latin1, MBuf<unsigned char>& out)
{
  const char* end = latin1 ? latin1 + (len > 0 ? len : 0) : nullptr;
  char* text = reinterpret_cast<char*>(replaceStorage(out, latin1Size(latin1, end)));
  out.length = static_cast<int>(latin1Convert(latin1, end, text) - text);
  return out.length;
}

int utf8ToLatin1Buf(int len, const char* utf8, MBuf<unsigned char>& out)
{
  const char* end = utf8 ? utf8 + (len > 0 ? len : 0) : nullptr;
  char* text = reinterpret_cast<char*>(replaceStorage(out, utf8CharCount(utf8, end) + 1));
  out.length = static_cast<int>(utf8Convert(utf8, end, text) - text);
  return out.length;
}

void utf8AlignRange(const char* text, int* start, int* len)
{
  int total = strLen(text);
  int s = *start;
  if (s < 0)
    s = 0;
  if (s > total)
    s = total;
  int n = (len && *len >= 0) ? *len : total;
  while (s < total && isContinuation(static_cast<unsigned char>(text[s]))) {
    s++;
    n--;
  }
  *start = s;
  if (!len)
    return;
  if (n < 0)
    n = 0;
  if (n > total - s)
    n = total - s;
  while (n > 0 && s + n < total && isContinuation(static_cast<unsigned char>(text[s + n])))
    n++;
  *len = n;
}

char* utf8Escape(const char* text, int escape)
{
  int len = strLen(text);
  // The worst case, a byte written as E, 'M', '^' and a letter, is four
  // bytes for one.
  char* result = new char[4 * static_cast<size_t>(len) + 1];
  char* out = result;
  const char* p = text;
  while (p && *p) {
    const char* charStart = p;
    int value = nextChar(&p, nullptr);
    if (value < 0) {
      for (const char* b = charStart; b < p; b++)
        out = escapeByte(out, static_cast<unsigned char>(*b), escape);
    } else if (value == escape) {
      *out++ = static_cast<char>(escape);
      *out++ = static_cast<char>(escape);
    } else if (value < 0x20 || value == 0x7F) {
      out = escapeByte(out, static_cast<unsigned char>(value), escape);
    } else {
      std::memcpy(out, charStart, static_cast<size_t>(p - charStart));
      out += p - charStart;
    }
  }
  *out = 0;
  return result;
}

// Hidden from listings by its name: a debugging aid that makes every BadUtf8
// a fatal assertion.
static BoolParameter badUtf8Assert("_BadUtf8Assert",
                                    "Make bad UTF-8 cause an assertion failure for debugging",
                                    false, true);

bool badUtf8Asserts()
{
  return badUtf8Assert.getBool();
}

}  // namespace plat
