/*
 * Provides the writing steps that work on any window: copying, skipping and length-prefixed
 * strings. Data larger than the window goes out in chunks, with overrun called each time the
 * window is full.
 */
#include "lib1/rdr/OutStream.h"

#include <algorithm>
#include <cstring>

#include "lib1/plat/String.h"

namespace rdr {

void OutStream::writeBytes(const void* data, int len)
{
  const uint8_t* src = static_cast<const uint8_t*>(data);
  while (len > 0) {
    if (ptr >= end)
      overrun(1, len);
    int chunk = std::min(static_cast<int>(end - ptr), len);
    std::memcpy(ptr, src, static_cast<size_t>(chunk));
    ptr += chunk;
    src += chunk;
    len -= chunk;
  }
}

void OutStream::flush() {}

OutStream* OutStream::bottom()
{
  return this;
}

int OutStream::bufferedBytes()
{
  OutStream* b = bottom();
  // A stream that is its own bottom reports 0, which also keeps this call from recursing into
  // itself.
  return b == this ? 0 : b->bufferedBytes();
}

bool OutStream::shutdownWrite()
{
  return false;
}

void OutStream::writeUInt32(uint32_t v)
{
  writeU32(v);
}

void OutStream::writeString(const char* str, int maxLen)
{
  int len = plat::strLen(str);
  // With maxLen 4 a ten-byte text goes out as the length 4 and its first four bytes.
  if (maxLen > 0 && len > maxLen)
    len = maxLen;
  writeU32(static_cast<uint32_t>(len));
  writeBytes(str, len);
}

void OutStream::writeString8(const char* str)
{
  int len = std::min(plat::strLen(str), 255);
  writeU8(static_cast<uint8_t>(len));
  writeBytes(str, len);
}

void OutStream::skip(int n)
{
  while (n > 0) {
    if (ptr >= end)
      overrun(1, n);
    int chunk = std::min(static_cast<int>(end - ptr), n);
    ptr += chunk;
    n -= chunk;
  }
}

}  // namespace rdr
