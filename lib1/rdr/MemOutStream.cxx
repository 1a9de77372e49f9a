/*
 * Keeps the written bytes in one heap array and moves them to a larger one when the window runs
 * out. The length is always ptr minus start, so code that replaces the array must set start,
 * capacity and ptr together and then let setEnd work out end. Handing the array away leaves a null
 * window of capacity 0, and the next write grows it again through overrun.
 */
#include "lib1/rdr/MemOutStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/Exception.h"

namespace rdr {

MemOutStream::MemOutStream(int initialSize, int maxSize)
    : start(nullptr), capacity(initialSize < 0 ? 256 : initialSize), maxSize(0)
{
  start = new uint8_t[capacity];
  ptr = start;
  setMaxSize(maxSize);
}

MemOutStream::~MemOutStream()
{
  delete[] start;
}

void MemOutStream::setEnd()
{
  // With capacity 256 and maxSize 100 the window ends at start + 100, so writers reach overrun,
  // which enforces the maximum.
  int limit = (maxSize != 0) ? std::min(maxSize, capacity) : capacity;
  // A limit lowered below what is already written leaves an empty window, not
  // one that ends before ptr.
  end = std::max(start + limit, ptr);
}

void MemOutStream::setMaxSize(int max)
{
  maxSize = max;
  setEnd();
}

int MemOutStream::length()
{
  return static_cast<int>(ptr - start);
}

int MemOutStream::writableBytes()
{
  if (maxSize == 0)
    return INT_MAX;
  return std::max(maxSize - length(), 0);
}

int MemOutStream::overrun(int itemSize, int nItems)
{
  int64_t len = length();
  // Only one item has to fit; a larger nItems is cut down in the return value instead of throwing.
  if ((maxSize != 0 && len + itemSize > maxSize) || len + itemSize > INT_MAX)
    throw OutStreamFull();
  // 64-bit arithmetic: twice a large capacity, or a large count of items,
  // must not overflow into a small allocation.
  int64_t newCap = std::max(int64_t(2) * capacity, len + int64_t(itemSize) * nItems);
  // With 250 bytes in a capacity of 256, ten 4-byte items ask for max(512, 290) = 512; a maxSize
  // of 300 cuts that to 300, and the 50 bytes left still hold all ten.
  if (maxSize != 0 && newCap >= maxSize)
    newCap = maxSize;
  newCap = std::min<int64_t>(newCap, INT_MAX);
  // Allocated before the old array is freed, so a failed allocation leaves the stream as it was.
  uint8_t* grown = new uint8_t[newCap];
  if (len > 0)
    std::memcpy(grown, start, static_cast<size_t>(len));
  delete[] start;
  start = grown;
  capacity = static_cast<int>(newCap);
  ptr = start + len;
  setEnd();
  return std::min(nItems, static_cast<int>((end - ptr) / itemSize));
}

void MemOutStream::writeBytes(const void* data, int len)
{
  if (len <= 0)
    return;
  if (end - ptr < len)
    overrun(len, 1);
  std::memcpy(ptr, data, static_cast<size_t>(len));
  ptr += len;
}

void MemOutStream::shrink(int size)
{
  int len = length();
  if (!start || capacity <= size || len > size || size <= 0)
    return;
  uint8_t* smaller = new uint8_t[size];
  if (len > 0)
    std::memcpy(smaller, start, static_cast<size_t>(len));
  delete[] start;
  start = smaller;
  capacity = size;
  ptr = start + len;
  setEnd();
}

uint8_t* MemOutStream::release()
{
  uint8_t* array = start;
  start = nullptr;
  capacity = 0;
  ptr = end = nullptr;
  return array;
}

void MemOutStream::takeString(plat::DString* text)
{
  // Read before release, which resets ptr and would make the length 0.
  int len = length();
  // Also true after the array was handed over (0 >= 0), so text then gets a one-byte array holding
  // an empty string.
  if (len >= capacity) {
    // Room for the NUL alone, whatever the maximum says.
    uint8_t* grown = new uint8_t[static_cast<size_t>(len) + 1];
    if (len > 0)
      std::memcpy(grown, start, static_cast<size_t>(len));
    delete[] start;
    start = grown;
    capacity = len + 1;
  }
  start[len] = 0;
  delete[] text->data;
  text->data = reinterpret_cast<char*>(release());
  text->capacity = len + 1;
}

void MemOutStream::takeBuffer(plat::MBuf<unsigned char>* buf)
{
  int len = length();
  buf->clear();
  buf->length = len;
  buf->data = release();
}

}  // namespace rdr
