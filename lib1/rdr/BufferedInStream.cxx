#include "lib1/rdr/BufferedInStream.h"

#include <algorithm>
#include <cstring>

#include "lib1/rdr/HexDump.h"

namespace rdr {

BufferedInStream::BufferedInStream(int size)
    : trace(false), bufSize(size < 0 ? 16800 : size), offset(0), start(nullptr)
{
  start = new uint8_t[bufSize];
  ptr = end = checkpointPtr = start;
}

BufferedInStream::~BufferedInStream()
{
  delete[] start;
}

int BufferedInStream::pos()
{
  return static_cast<int>(offset + static_cast<uint32_t>(ptr - start));
}

bool BufferedInStream::overrun(int itemSize)
{
  if (checkpointPtr != start) {
    // Keep everything from the checkpoint on; on a stream that cannot rewind
    // check() has just moved the checkpoint to ptr, so only unread bytes stay.
    std::ptrdiff_t kept = end - checkpointPtr;
    std::ptrdiff_t moved = checkpointPtr - start;
    if (kept > 0)
      std::memmove(start, checkpointPtr, static_cast<size_t>(kept));
    offset += static_cast<uint32_t>(moved);
    ptr -= moved;
    end -= moved;
    checkpointPtr = start;
  }
  const uint8_t* bufEnd = start + bufSize;
  // An item larger than the room left is answered with a full window; the
  // caller copies it piecewise.
  std::ptrdiff_t need = std::min<std::ptrdiff_t>(itemSize, bufEnd - ptr);
  while (end - ptr < need) {
    uint8_t* at = start + (end - start);
    int n = fillBuffer(at, static_cast<int>(bufEnd - end));
    if (n == 0)
      return false;
    if (trace)
      hexDump(" <-- ", "     ", at, n);
    end += n;
  }
  return true;
}

}  // namespace rdr
