// The growable text buffer.
//
// The growth operations promise their callers that they do not throw, so a
// failed allocation ends the process here instead of unwinding through code
// that was written on that promise.

#include "lib1/plat/DString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Utf8.h"

namespace plat {

namespace {

const int minCapacity = 8;
const int maxCapacity = 1 << 30;
// A formatter that keeps reporting an output error would otherwise double its
// guess until memory runs out; an error that persists at this size is not one
// of room.
const int maxErrorGuess = 1 << 20;

[[noreturn]] void outOfMemory()
{
  std::fputs("DString: out of memory\n", stderr);
  std::abort();
}

int roundCapacity(int64_t n)
{
  if (n > maxCapacity)
    outOfMemory();
  int c = minCapacity;
  while (c < n)
    c *= 2;
  return c;
}

char* allocate(int size)
{
  char* p = new (std::nothrow) char[size];
  if (!p)
    outOfMemory();
  return p;
}

// Sum of lengths as the buffer must hold them, or the end of the process
// when they cannot be held.
int sizeFor(int64_t a, int64_t b)
{
  int64_t n = a + b;
  if (n > maxCapacity)
    outOfMemory();
  return static_cast<int>(n);
}

// Whether `p` points into the storage of a buffer, which a growth step
// could move or overwrite.
bool within(const char* p, const char* data, int capacity)
{
  if (!p || !data)
    return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t b = reinterpret_cast<uintptr_t>(data);
  return a >= b && a - b < static_cast<uintptr_t>(capacity);
}

bool isNameByte(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

DString::DString(int size) : data(nullptr), capacity(0)
{
  reserve(size);
}

DString::DString(const char* format, ...) : data(nullptr), capacity(0)
{
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
}

DString::DString(const char* text, const std::map<String, String>* vars, bool strict)
    : data(nullptr), capacity(0)
{
  // Built aside so that a throw frees the partial text: a constructor that
  // throws gets no destructor call.
  DString out(sizeFor(strLen(text), 1));
  const char* p = text ? text : "";
  while (*p) {
    const char* dollar = std::strchr(p, '$');
    if (!dollar) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<int>(dollar - p));
    p = dollar + 1;

    const char* name = nullptr;
    int nameLen = 0;
    if (*p == '{') {
      p++;
      const char* close = std::strchr(p, '}');
      name = p;
      nameLen = close ? static_cast<int>(close - p) : strLen(p);
      p += nameLen;
      if (*p == '}')
        p++;
      if (nameLen == 0) {
        out.append("$");
        continue;
      }
    } else if (isNameByte(static_cast<unsigned char>(*p))) {
      name = p;
      while (isNameByte(static_cast<unsigned char>(*p)))
        p++;
      nameLen = static_cast<int>(p - name);
    } else {
      if (*p == '$') {
        out.append("$");
        p++;
      }
      continue;
    }

    String key;
    key.adopt(strDup(name, nameLen));
    if (vars) {
      auto found = vars->find(key);
      if (found != vars->end()) {
        out.append(found->second.get());
        continue;
      }
    }
    const char* value = std::getenv(key.get());
    if (value)
      out.append(value);
    else if (strict)
      throw Exception(1, "unknown environment variable: %s", key.get());
  }
  data = out.data;
  capacity = out.capacity;
  out.data = nullptr;
  out.capacity = 0;
}

DString& DString::operator=(const DString& other)
{
  if (this == &other)
    return *this;
  delete[] data;
  data = nullptr;
  capacity = 0;
  if (other.data) {
    reserve(other.capacity);
    std::memcpy(data, other.data, static_cast<size_t>(other.capacity));
  }
  return *this;
}

char* DString::expandVars(const char* text, const std::map<String, String>* vars, bool strict)
{
  DString d(text, vars, strict);
  return d.takeBuf();
}

char* DString::takeBuf()
{
  char* t = data;
  data = nullptr;
  capacity = 0;
  return t;
}

void DString::reserve(int n)
{
  if (data && capacity >= n)
    return;
  int size = roundCapacity(n);
  char* buf = allocate(size);
  if (data) {
    std::memcpy(buf, data, static_cast<size_t>(capacity));
    delete[] data;
  } else {
    buf[0] = 0;
  }
  data = buf;
  capacity = size;
}

int DString::append(const char* src, int len)
{
  int at = length();
  int n = strLenMax(src, len);
  // The source may lie in this buffer, which reserve may move.
  bool inside = within(src, data, capacity);
  ptrdiff_t offset = inside ? src - data : 0;
  reserve(sizeFor(at + static_cast<int64_t>(n), 1));
  if (inside)
    src = data + offset;
  if (n > 0)
    std::memmove(data + at, src, static_cast<size_t>(n));
  data[at + n] = 0;
  return at + n;
}

void DString::appendFill(int ch, int n)
{
  if (n < 1)
    return;
  int at = length();
  reserve(sizeFor(at + static_cast<int64_t>(n), 1));
  std::memset(data + at, ch, static_cast<size_t>(n));
  data[at + n] = 0;
}

DString& DString::vappendf(const char* format, va_list args)
{
  int at = length();
  int guess = strLen(format);
  for (;;) {
    reserve(sizeFor(at + static_cast<int64_t>(guess), 1));
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(data + at, static_cast<size_t>(capacity - at), format, copy);
    va_end(copy);
    if (n >= 0 && n < capacity - at)
      return *this;
    data[at] = 0;
    if (n < 0) {
      if (guess >= maxErrorGuess)
        return *this;
      guess = guess > 0 ? guess * 2 : minCapacity;
    } else {
      guess = n;
    }
  }
}

DString& DString::appendf(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vappendf(format, args);
  va_end(args);
  return *this;
}

DString& DString::replace(int start, int end, const char* src, int srcLen)
{
  int len = length();
  if (start < 0 || start > end || end > len)
    return *this;
  int n = strLenMax(src, srcLen);
  // A source inside this buffer would be overwritten by the move of the tail.
  String copy;
  if (within(src, data, capacity)) {
    copy.adopt(strDup(src, n));
    src = copy.get();
  }
  int newLen = sizeFor(static_cast<int64_t>(len) - (end - start), n);
  reserve(sizeFor(newLen, 1));
  std::memmove(data + start + n, data + end, static_cast<size_t>(len - end) + 1);
  if (n > 0)
    std::memcpy(data + start, src, static_cast<size_t>(n));
  return *this;
}

DString& DString::appendReplacing(const char* src, const char* pattern, const char* replacement)
{
  int findLen = strLen(pattern);
  PLAT_ASSERT(findLen);
  String copy;
  if (within(src, data, capacity)) {
    copy = src;
    src = copy.get();
  }
  const char* p = src ? src : "";
  for (;;) {
    const char* found = std::strstr(p, pattern);
    if (!found)
      break;
    append(p, static_cast<int>(found - p));
    append(replacement);
    p = found + findLen;
  }
  append(p);
  return *this;
}

DString& DString::replaceAll(const char* pattern, const char* replacement)
{
  if (!data)
    return *this;
  int oldCapacity = capacity;
  String old;
  old.adopt(takeBuf());
  reserve(oldCapacity);
  return appendReplacing(old.get(), pattern, replacement);
}

DString& DString::removeChars(const char* chars)
{
  if (!data || !chars || !*chars)
    return *this;
  char* out = data;
  for (const char* p = data; *p; p++) {
    if (!std::strchr(chars, *p))
      *out++ = *p;
  }
  *out = 0;
  return *this;
}

DString& DString::wordWrap(int width, int indent)
{
  if (!data)
    return *this;
  DString out(length() + 1);
  int column = 0;
  const char* p = data;
  int pending = 0;
  while (*p == ' ') {
    pending++;
    p++;
  }
  while (*p) {
    const char* word = p;
    while (*p && *p != ' ' && *p != '\n')
      p++;
    int w = utf8Width(word, p);
    if (column + pending + w > width && column > 0) {
      out.append("\n");
      out.appendFill(' ', indent);
      column = indent;
    } else {
      out.appendFill(' ', pending);
      column += pending;
    }
    out.append(word, static_cast<int>(p - word));
    column += w;
    pending = 0;
    if (*p == ' ') {
      while (*p == ' ') {
        pending++;
        p++;
      }
    } else if (*p == '\n') {
      out.append("\n");
      p++;
      column = 0;
    }
  }
  // Copied back rather than swapped in, so that the capacity never shrinks.
  data[0] = 0;
  append(out.data);
  return *this;
}

}  // namespace plat
