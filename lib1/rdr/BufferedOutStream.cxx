/*
 * Collects written bytes at ptr and hands them to the subclass's writeData from flushPtr, keeping
 * the order start, flushPtr, ptr, end. Delivery alone only advances flushPtr; the space before it
 * is reclaimed when flushBuffer empties the buffer or overrun shifts or replaces it. Each of these
 * steps adds the distance dropped to total, which keeps length() counting from the stream's first
 * byte.
 */
#include "lib1/rdr/BufferedOutStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib1/plat/IntParameter.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/HexDump.h"

namespace rdr {

static plat::IntParameter maxOutBufferSize(
    "MaxOutBufferSize",
    "The maximum number of bytes to buffer internally when writing to slow connections.  "
    "Larger values improve concurrency, smaller values reduce memory usage.  Changes to this "
    "setting affect new connections only.",
    4194304, true, nullptr, 16384, 2147483647);

BufferedOutStream::BufferedOutStream(int size, int max)
    : noWait(false),
      trace(false),
      bufSize(size < 0 ? 16384 : size),
      maxSize(max < 0 ? maxOutBufferSize.getInt() : max),
      total(0),
      start(nullptr),
      flushPtr(nullptr)
{
  // A maximum of 0, as BufferedNBOutStream passes, is raised to bufSize here, and overrun then
  // waits instead of growing.
  if (maxSize < bufSize)
    maxSize = bufSize;
  start = new uint8_t[bufSize];
  ptr = flushPtr = start;
  end = start + bufSize;
}

// What a stream carried may have been a password or a key: a buffer is
// wiped before it goes back to the heap.
BufferedOutStream::~BufferedOutStream()
{
  plat::wipe(start, static_cast<size_t>(bufSize));
  delete[] start;
}

int BufferedOutStream::length()
{
  return static_cast<int>(total + static_cast<uint32_t>(ptr - start));
}

int BufferedOutStream::bufferedBytes()
{
  return static_cast<int>(ptr - flushPtr);
}

int BufferedOutStream::writableBytes()
{
  // Equals maxSize less the pending bytes: with maxSize 65536, bufSize 16384, flushPtr at 4000 and
  // ptr at 10000 it is 49152 + 6384 + 4000 = 59536.
  int64_t n = int64_t(maxSize - bufSize) + (end - ptr) + (flushPtr - start);
  return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

bool BufferedOutStream::deliverOnce(bool wait)
{
  int n = writeData(flushPtr, static_cast<int>(ptr - flushPtr), wait);
  if (n == 0)
    return false;
  if (trace)
    hexDump(" --> ", "     ", flushPtr, n);
  // Reached only when writeData has returned; if it throws, the bytes stay pending.
  flushPtr += n;
  return true;
}

bool BufferedOutStream::deliverBuffered(bool wait)
{
  while (flushPtr < ptr) {
    if (!deliverOnce(wait))
      return false;
  }
  return true;
}

bool BufferedOutStream::flushBuffer(bool wait)
{
  if (!deliverBuffered(wait))
    return false;
  total += static_cast<uint32_t>(ptr - start);
  ptr = flushPtr = start;
  return true;
}

void BufferedOutStream::flush()
{
  flushBuffer(!noWait);
}

int BufferedOutStream::overrun(int itemSize, int nItems)
{
  // Doubling 0 gives 0, so the growth below could never end.
  if (bufSize == 0)
    throw OutStreamFull();
  if (itemSize > maxSize)
    throw plat::Exception("BufferedOutStream overrun: buffer size exceeded");
  flushBuffer(false);
  // The delivered space before flushPtr counts as room, since the shift after the loop recovers
  // it.
  while ((end - ptr) + (flushPtr - start) < itemSize) {
    if (bufSize < maxSize) {
      int newSize = static_cast<int>(std::min<int64_t>(int64_t(bufSize) * 2, maxSize));
      uint8_t* grown = new uint8_t[newSize];
      std::ptrdiff_t pending = ptr - flushPtr;
      if (pending > 0)
        std::memcpy(grown, flushPtr, static_cast<size_t>(pending));
      total += static_cast<uint32_t>(flushPtr - start);
      plat::wipe(start, static_cast<size_t>(bufSize));
      delete[] start;
      start = flushPtr = grown;
      ptr = grown + pending;
      bufSize = newSize;
      end = start + bufSize;
    } else {
      // The buffer is as large as it may get: wait for the sink.
      deliverOnce(true);
    }
  }
  if (flushPtr != start) {
    std::ptrdiff_t pending = ptr - flushPtr;
    std::ptrdiff_t moved = flushPtr - start;
    if (pending > 0)
      std::memmove(start, flushPtr, static_cast<size_t>(pending));
    total += static_cast<uint32_t>(moved);
    ptr -= moved;
    flushPtr = start;
  }
  // At least one item fits by now; with 10 bytes free, itemSize 4 and nItems 5 the result is 2.
  return std::min(nItems, static_cast<int>((end - ptr) / itemSize));
}

}  // namespace rdr
