#include "lib1/rdr/TextWriter.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib1/plat/String.h"
#include "lib1/rdr/OutStream.h"

namespace rdr {

void TextWriter::room(int k)
{
  if (os->getEnd() - os->getPtr() < k)
    os->overrun(k, 1);
}

void TextWriter::terminate()
{
  room(1);
  *os->getPtr() = 0;
}

TextWriter& TextWriter::write(const char* str, int len)
{
  os->writeBytes(str, plat::strLenMax(str, len));
  terminate();
  return *this;
}

TextWriter& TextWriter::printf(const char* fmt, ...)
{
  int guess = plat::strLen(fmt);
  for (;;) {
    room(guess + 1);
    uint8_t* p = os->getPtr();
    size_t window = static_cast<size_t>(os->getEnd() - p);
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(reinterpret_cast<char*>(p), window, fmt, args);
    va_end(args);
    if (n < 0) {
      // An old C library reports truncation this way; a failure that stays
      // (an unconvertible wide character, a text over INT_MAX bytes) must not
      // double the guess past the range of int.
      int err = errno;
      if (guess > INT_MAX / 2 - 1)
        throw plat::SystemException("vsnprintf", err);
      guess = guess ? guess * 2 : 1;
      continue;
    }
    if (static_cast<size_t>(n) >= window) {
      guess = n;
      continue;
    }
    os->setPtr(p + n);
    return *this;
  }
}

TextWriter& TextWriter::putChar(char c)
{
  room(2);
  uint8_t* p = os->getPtr();
  p[0] = static_cast<uint8_t>(c);
  p[1] = 0;
  os->setPtr(p + 1);
  return *this;
}

TextWriter& TextWriter::fill(char c, int n)
{
  if (n <= 0)
    return *this;
  room(n + 1);
  uint8_t* p = os->getPtr();
  std::memset(p, static_cast<unsigned char>(c), static_cast<size_t>(n));
  p[n] = 0;
  os->setPtr(p + n);
  return *this;
}

}  // namespace rdr
