/*
 * Allocates, compares, splits, parses and edits NUL-terminated text. Heap copies come from strDup
 * or strNDup, and a String takes one over through adopt. The bounded appends measure the text
 * already in dst to find their place, so a fixed buffer must hold a terminated text before the
 * first append. The split functions write NULs into the caller's text and keep their position in
 * *cursor, which turns null with the last piece.
 */
#include "lib1/plat/String.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib1/plat/Exception.h"

namespace plat {

String::String(const char* text) : buf(strDup(text)) {}

String::String(const String& other) : buf(strDup(other.buf)) {}

String& String::operator=(const char* text)
{
  // Assigning the string's own buffer changes nothing. A text that points further inside it also
  // works, as strDup copies before adopt frees the old buffer.
  if (text != buf)
    adopt(strDup(text));
  return *this;
}

String& String::operator=(const String& other)
{
  if (this != &other)
    adopt(strDup(other.buf));
  return *this;
}

String& String::operator=(String&& other) noexcept
{
  if (this != &other) {
    delete[] buf;
    buf = other.buf;
    other.buf = nullptr;
  }
  return *this;
}

void String::adopt(char* text)
{
  char* old = buf;
  buf = text;
  delete[] old;
}

bool String::operator==(const String& other) const
{
  if (!buf || !other.buf)
    return buf == other.buf;
  return std::strcmp(buf, other.buf) == 0;
}

bool String::operator<(const String& other) const
{
  return strCompare(buf, other.buf) < 0;
}

int strLen(const char* s)
{
  return s ? (int)std::strlen(s) : 0;
}

// A negative max means no limit. Otherwise at most max bytes are read, so s needs no NUL within
// them.
int strLenMax(const char* s, int max)
{
  if (max < 0)
    return strLen(s);
  if (!s)
    return 0;
  const void* nul = std::memchr(s, 0, (size_t)max);
  return nul ? (int)((const char*)nul - s) : max;
}

char* strDup(const char* s, int len)
{
  if (!s)
    return nullptr;
  int n = strLenMax(s, len);
  char* r = new char[n + 1];
  std::memcpy(r, s, n);
  r[n] = 0;
  return r;
}

char* strNDup(const char* s, int max)
{
  if (!s)
    return nullptr;
  int n = strLen(s);
  if (max >= 0 && max < n)
    n = max;
  char* r = new char[n + 1];
  std::memcpy(r, s, n);
  r[n] = 0;
  return r;
}

// Returns the full length of src, not the count copied, so a result of dstSize or more means that
// the text was cut.
int strCopy(char* dst, const char* src, int dstSize)
{
  int len = strLen(src);
  int n = len < dstSize - 1 ? len : dstSize - 1;
  if (n > 0)
    std::memcpy(dst, src, n);
  dst[n < 0 ? 0 : n] = 0;
  return len;
}

// A bounded append that had to cut must not leave the start of a multi-byte
// character without its end. `region` is where the append wrote, `term` the
// position of the terminating NUL; bytes before `region` are never touched.
static void cutAtUtf8Boundary(char* region, char* term)
{
  char* p = term - 1;
  // A UTF-8 character has at most 4 bytes, so a lead byte further back than that cannot belong to
  // this tail, which is then left alone.
  char* stop = term - 4;
  if (stop < region)
    stop = region;
  while (p >= stop && ((unsigned char)*p & 0xC0) == 0x80)
    p--;
  if (p < stop)
    return;
  unsigned char lead = (unsigned char)*p;
  if (!(lead & 0x80))
    return;
  // The leading 1 bits of the lead byte give the character's length. 0xE2 has three; with one byte
  // after it, p + 3 - 1 equals term, so the text is ended at p.
  int len = 0;
  while (len < 8 && (lead & (0x80 >> len)))
    len++;
  if (len < 2 || len > 4)
    return;
  if (p + len - 1 >= term)
    *p = 0;
}

void strAppend(char* dst, int dstSize, const char* src, int srcLen)
{
  int at = strLen(dst);
  int len = strLenMax(src, srcLen);
  bool cut = false;
  // The NUL needs a byte too: with dstSize 8 and 5 bytes present, 2 more fit and a third sets cut.
  if (at + len >= dstSize) {
    len = dstSize - at - 1;
    cut = true;
  }
  if (len > 0)
    std::memcpy(dst + at, src, len);
  if (len < 0)
    len = 0;
  if (cut)
    cutAtUtf8Boundary(dst + at, dst + at + len);
  dst[at + len] = 0;
}

void vstrAppendf(char* dst, int dstSize, const char* format, va_list args)
{
  int at = strLen(dst);
  int room = dstSize - at;
  if (room <= 0) {
    dst[dstSize - 1] = 0;
    return;
  }
  int n = std::vsnprintf(dst + at, room, format, args);
  // vsnprintf returns the length it wanted, so n equal to room already means that the last byte
  // was lost to the NUL.
  if (n >= room || n < 0) {
    dst[dstSize - 1] = 0;
    cutAtUtf8Boundary(dst + at, dst + at + strLen(dst + at));
  }
  dst[dstSize - 1] = 0;
}

void strAppendf(char* dst, int dstSize, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vstrAppendf(dst, dstSize, format, args);
  va_end(args);
}

void strAppendFill(char* dst, int dstSize, int ch, int n)
{
  int at = strLen(dst);
  int room = dstSize - at - 1;
  if (n > room)
    n = room;
  if (n <= 0)
    return;
  std::memset(dst + at, ch, n);
  dst[at + n] = 0;
}

int strCompare(const char* a, const char* b)
{
  if (!a || !b)
    return a ? 1 : (b ? -1 : 0);
  // Compared as unsigned, so that non-ASCII UTF-8 bytes sort after ASCII whatever the sign of
  // char.
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  while (*x && *x == *y) {
    x++;
    y++;
  }
  return (int)*x - (int)*y;
}

bool strStartsWith(const char* text, const char* prefix)
{
  if (!prefix || !*prefix)
    return true;
  if (!text)
    return false;
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool strEndsWith(const char* text, const char* suffix)
{
  if (!suffix || !*suffix)
    return true;
  if (!text)
    return false;
  size_t tl = std::strlen(text), sl = std::strlen(suffix);
  return tl >= sl && std::memcmp(text + tl - sl, suffix, sl) == 0;
}

bool memEqualConstTime(const void* a, const void* b, size_t n)
{
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  // There is no early exit and acc is volatile, so the running time does not depend on where the
  // bytes differ.
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < n; i++)
    acc = acc | (unsigned char)(x[i] ^ y[i]);
  return acc == 0;
}

uint64_t strHash(const char* s)
{
  // 64-bit FNV-1a: XOR the byte in, then multiply. Null hashes like the empty text.
  uint64_t h = 0xcbf29ce484222325ULL;
  if (s) {
    for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
      h ^= *p;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

// An empty last piece is still returned: "a,b," split at ',' gives "a", "b" and "", then null.
char* strSplit(char** cursor, int ch)
{
  char* start = *cursor;
  if (!start)
    return nullptr;
  char* at = std::strchr(start, ch);
  // For ch 0, strchr finds the terminator, and stepping past it would leave the text.
  if (at && ch != 0) {
    *at = 0;
    *cursor = at + 1;
  } else {
    *cursor = nullptr;
  }
  return start;
}

char* strSplitAny(char** cursor, const char* seps, char* found)
{
  if (found)
    *found = 0;
  char* start = *cursor;
  if (!start)
    return nullptr;
  size_t n = std::strcspn(start, seps ? seps : "");
  if (start[n]) {
    if (found)
      *found = start[n];
    start[n] = 0;
    *cursor = start + n + 1;
  } else {
    *cursor = nullptr;
  }
  return start;
}

char* strSplitAt(char** cursor, const char* pattern)
{
  char* start = *cursor;
  if (!start)
    return nullptr;
  char* at = (pattern && *pattern) ? std::strstr(start, pattern) : nullptr;
  if (at) {
    *at = 0;
    *cursor = at + std::strlen(pattern);
  } else {
    *cursor = nullptr;
  }
  return start;
}

// Takes pieces from the end while *cursor stays at the start: "a/b/c" split at '/' gives "c", "b",
// then "a", which sets *cursor to null.
char* strSplitLast(char** cursor, int ch)
{
  char* start = *cursor;
  if (!start)
    return nullptr;
  char* at = ch ? std::strrchr(start, ch) : nullptr;
  if (at) {
    *at = 0;
    return at + 1;
  }
  *cursor = nullptr;
  return start;
}

bool strToInt(int* out, char** cursor, int base)
{
  *out = 0;
  if (!*cursor)
    return false;
  int saved = errno;
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise look like a failure of
  // this call.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(*cursor, &end, base);
  int err = errno;
  errno = saved;
  if (end == *cursor || err == ERANGE || v > INT_MAX || v < INT_MIN)
    return false;
  *out = (int)v;
  *cursor = end;
  return true;
}

bool strToIntWhole(int* out, const char* text, int base)
{
  char* cursor = const_cast<char*>(text);
  if (!strToInt(out, &cursor, base))
    return false;
  // Trailing text gives false but leaves the parsed number in *out; strToUIntWhole zeroes it
  // instead.
  return *cursor == 0;
}

bool strToUInt(unsigned* out, char** cursor, int base)
{
  int saved = errno;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(*cursor, &end, base);
  int err = errno;
  errno = saved;
  // strtoull accepts a negated number and wraps it; that is never a valid
  // unsigned value here.
  bool minus = std::memchr(*cursor, '-', end - *cursor) != nullptr;
  if (end == *cursor || err == ERANGE || v > UINT_MAX || minus) {
    *out = 0;
    return false;
  }
  *out = (unsigned)v;
  *cursor = end;
  return true;
}

bool strToUIntWhole(unsigned* out, const char* text, int base)
{
  char* cursor = const_cast<char*>(text);
  if (!strToUInt(out, &cursor, base))
    return false;
  if (*cursor) {
    *out = 0;
    return false;
  }
  return true;
}

int parseInt(char** cursor, int base)
{
  int v;
  if (!strToInt(&v, cursor, base))
    throw BadInt();
  return v;
}

// Wipes up to the first NUL, then takes ownership of value, which must be null or come from new[].
String& wipeAndReplace(String& s, char* value)
{
  if (s.buf) {
    wipe(s.buf, std::strlen(s.buf));
    delete[] s.buf;
  }
  s.buf = value;
  return s;
}

String& strTrimEnd(String& s)
{
  if (!s.buf)
    return s;
  int n = strLen(s.buf);
  while (n > 0 && std::isspace((unsigned char)s.buf[n - 1]))
    n--;
  s.buf[n] = 0;
  return s;
}

String& strTrimStart(String& s)
{
  if (!s.buf || !std::isspace((unsigned char)s.buf[0]))
    return s;
  const char* p = s.buf;
  while (*p && std::isspace((unsigned char)*p))
    p++;
  // p points into the old buffer, which adopt frees only after strDup has copied the rest.
  s.adopt(strDup(p));
  return s;
}

String& strToUpper(String& s)
{
  for (char* p = s.buf; p && *p; p++)
    *p = (char)std::toupper((unsigned char)*p);
  return s;
}

String& strToLower(String& s)
{
  for (char* p = s.buf; p && *p; p++)
    *p = (char)std::tolower((unsigned char)*p);
  return s;
}

String& strInsertEvery(String& s, int ch, int n)
{
  if (n == 0)
    return s;
  int len = strLen(s.buf);
  // No separator follows the last group: 6 characters with n = 2 give 5 / 2 = 2 of them, as in
  // "aa:bb:cc". Null text comes out as empty text.
  int groups = (n > 0 && len > 0) ? (len - 1) / n : 0;
  char* r = new char[len + groups + 1];
  char* w = r;
  for (int i = 0; i < len; i++) {
    if (i > 0 && n > 0 && i % n == 0)
      *w++ = (char)ch;
    *w++ = s.buf[i];
  }
  *w = 0;
  s.adopt(r);
  return s;
}

void wipe(void* p, size_t n)
{
  volatile unsigned char* b = (volatile unsigned char*)p;
  for (size_t i = 0; i < n; i++)
    b[i] = 0;
}

void memCopy(void* dst, const void* src, size_t n)
{
  unsigned char* d = (unsigned char*)dst;
  const unsigned char* s = (const unsigned char*)src;
  for (size_t i = 0; i < n; i++)
    d[i] = s[i];
}

void addUnique(std::vector<String>& list, const char* s)
{
  String v(s);
  // The linear search keeps the list in order of first addition; null counts as a value of its
  // own.
  for (const String& e : list)
    if (e == v)
      return;
  list.push_back(std::move(v));
}

const std::set<String> emptyStringSet;

}  // namespace plat
