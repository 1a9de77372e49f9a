#include "lib1/rdr/InStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib1/plat/DString.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/Exception.h"

namespace rdr {

namespace {

const int defaultMaxLine = 262144;

// The next byte of a line, or -1 where the stream or the message ends after
// part of the line was read; an end before any of it is thrown on.
int lineByte(InStream& in, bool partRead)
{
  try {
    return in.readU8();
  } catch (EndOfStream&) {
    if (!partRead)
      throw;
  } catch (EndOfMsg&) {
    if (!partRead)
      throw;
  }
  return -1;
}

}  // namespace

void InStream::checkpoint()
{
  checkpointPos = static_cast<uint32_t>(pos());
  checkpointPtr = ptr;
}

void InStream::rewind()
{
  if (!rewindable)
    throw plat::Exception("Attempt to rewind a non-rewindable stream");
  ptr = checkpointPtr;
}

void InStream::reposition(int pos)
{
  // The distance is taken modulo 2^32 so that it stays right when the
  // position counter has wrapped between the checkpoint and pos.
  int distance = static_cast<int>(static_cast<uint32_t>(pos) - checkpointPos);
  if (distance < 0)
    throw plat::Exception("Can't reposition before checkpoint");
  rewind();
  skip(distance);
}

bool InStream::atEnd()
{
  return false;
}

bool InStream::check(bool wait, int itemSize)
{
  // A stream that cannot rewind moves its checkpoint up to the reader first,
  // so that a buffering stream may discard everything already consumed.
  if (!rewindable)
    checkpoint();
  bool available;
  try {
    available = overrun(itemSize);
  } catch (BlockException&) {
    available = false;
  }
  if (available) {
    if (ptr != end)
      return true;
    throw plat::Exception("InStream overrun: buffer size exceeded");
  }
  if (rewindable)
    rewind();
  if (wait)
    throw BlockException();
  return false;
}

const uint8_t* InStream::readBytes(void* dst, int n)
{
  if (end - ptr < n)
    check(true, n);
  if (end - ptr >= n)
    return advance(n);
  uint8_t* out = static_cast<uint8_t*>(dst);
  copyOut(out, n);
  return out;
}

void InStream::copyOut(uint8_t* dst, int n)
{
  int done = 0;
  while (done < n) {
    if (ptr == end)
      check(true, 1);
    int chunk = std::min(static_cast<int>(end - ptr), n - done);
    std::memcpy(dst + done, ptr, static_cast<size_t>(chunk));
    ptr += chunk;
    done += chunk;
  }
}

const uint8_t* InStream::readItems(void* dst, int itemSize, int* nItems)
{
  PLAT_ASSERT(*nItems > 0);
  if (end - ptr < itemSize)
    check(true, itemSize);
  int avail = static_cast<int>(end - ptr);
  if (avail >= itemSize) {
    int n = std::min(*nItems, avail / itemSize);
    *nItems = n;
    return advance(n * itemSize);
  }
  *nItems = 1;
  return readBytes(dst, itemSize);
}

int InStream::skipAvailable(int n, bool wait)
{
  if (ptr == end && !check(wait, 1))
    return 0;
  int chunk = std::min(static_cast<int>(end - ptr), n);
  ptr += chunk;
  return chunk;
}

void InStream::skip(int n)
{
  while (n > 0)
    n -= skipAvailable(n, true);
}

char* InStream::readString(uint32_t maxLen)
{
  uint32_t len = readU32();
  if (len > maxLen)
    throw StringTooLongException();
  // size_t: a maximum of 2^32 - 1 must not wrap the allocation to nothing.
  std::unique_ptr<char[]> text(new char[static_cast<size_t>(len) + 1]);
  uint32_t done = 0;
  try {
    while (done < len) {
      if (ptr == end)
        check(true, 1);
      uint32_t chunk = std::min(static_cast<uint32_t>(end - ptr), len - done);
      std::memcpy(text.get() + done, ptr, chunk);
      ptr += chunk;
      done += chunk;
    }
  } catch (...) {
    // The text may be a password; what arrived of it is not left in freed
    // memory.
    plat::wipe(text.get(), done);
    throw;
  }
  text[len] = 0;
  return text.release();
}

char* InStream::readString8()
{
  int len = readU8();
  std::unique_ptr<char[]> text(new char[len + 1]);
  try {
    readString8Body(text.get(), len);
  } catch (...) {
    plat::wipe(text.get(), static_cast<size_t>(len));
    throw;
  }
  return text.release();
}

void InStream::readString8Into(char* buf)
{
  readString8Body(buf, readU8());
}

void InStream::readString8Body(char* buf, int len)
{
  copyOut(reinterpret_cast<uint8_t*>(buf), len);
  buf[len] = 0;
}

int InStream::readLine(char* buf, int len)
{
  int count = 0;
  while (count < len) {
    int c = lineByte(*this, count != 0);
    if (c < 0)
      break;
    if (c == '\r')
      continue;
    if (c == '\n')
      break;
    buf[count++] = static_cast<char>(c);
  }
  if (count < len)
    buf[count] = 0;
  return count;
}

int InStream::readLineString(plat::DString* line, int maxLen)
{
  if (maxLen == 0)
    maxLen = defaultMaxLine;
  line->reserve(64);
  line->data[0] = 0;
  int count = 0;
  while (count <= maxLen) {
    int c = lineByte(*this, count != 0);
    if (c < 0)
      break;
    if (c == '\r')
      continue;
    if (c == '\n')
      break;
    if (count + 2 > line->capacity)
      line->reserve(line->capacity <= INT32_MAX / 2 ? line->capacity * 2 : INT32_MAX);
    line->data[count++] = static_cast<char>(c);
    line->data[count] = 0;
  }
  if (count > maxLen)
    throw StringTooLongException();
  return count;
}

uint32_t InStream::readUInt32Below(uint32_t n)
{
  if (n == 0)
    return readU32();
  // Values below 2^32 mod n would make the small results more likely.
  uint32_t threshold = static_cast<uint32_t>(-n) % n;
  uint32_t v = 0;
  for (int i = 0; i < 9; i++) {
    v = readU32();
    if (v >= threshold)
      break;
  }
  return v % n;
}

}  // namespace rdr
