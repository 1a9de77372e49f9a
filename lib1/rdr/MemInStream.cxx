/*
 * Serves reads straight from one memory block, which is the window from the start, so that overrun
 * is reached only by a read that wants more than is left.
 */
#include "lib1/rdr/MemInStream.h"

#include "lib1/rdr/Exception.h"

namespace rdr {

MemInStream::MemInStream(const void* data, int len, bool deleteWhenDone)
    : start(static_cast<const uint8_t*>(data)), deleteWhenDone(deleteWhenDone)
{
  ptr = start;
  end = start + len;
  checkpointPtr = start;
}

MemInStream::~MemInStream()
{
  if (deleteWhenDone)
    delete[] start;
}

int MemInStream::pos()
{
  return static_cast<int>(ptr - start);
}

bool MemInStream::atEnd()
{
  return ptr == end;
}

bool MemInStream::overrun(int)
{
  throw EndOfStream();
}

}  // namespace rdr
