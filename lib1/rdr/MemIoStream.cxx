/*
 * Joins a writer and a reader through a list of equally sized memory buffers. The writer fills
 * bufs[osIdx], the reader follows in bufs[isIdx], and the checkpoint lies in bufs[0], so isIdx
 * never passes osIdx. Buffers stay until the checkpoint moves beyond them and are then put behind
 * the writer's for reuse. The callback tells the owner when there is data to read or space to
 * write.
 */
#include "lib1/rdr/MemIoStream.h"

#include <algorithm>
#include <climits>

#include "lib1/rdr/Exception.h"

namespace rdr {

MemIoStream::MemIoStream(Callback* callback, int maxSize, int bufSize)
    : callback(callback),
      bufSize(bufSize < 0 ? 2048 : bufSize),
      maxBufs(0),
      isIdx(0),
      osIdx(0),
      closed(false)
{
  setMaxSize(maxSize);
  uint8_t* first = new uint8_t[this->bufSize];
  bufs.push_back(Buffer{first, first});
  InStream::ptr = InStream::end = checkpointPtr = first;
  OutStream::ptr = first;
  OutStream::end = first + this->bufSize;
}

MemIoStream::~MemIoStream()
{
  for (Buffer& b : bufs)
    delete[] b.start;
}

void MemIoStream::setMaxSize(int maxSize)
{
  if (maxSize < 0) {
    maxBufs = INT_MAX / bufSize;
  } else {
    // One buffer more than maxSize fills: 5000 bytes in buffers of 2048 need 3, so maxBufs is 4.
    int64_t n = (int64_t(maxSize) + bufSize - 1) / bufSize + 1;
    maxBufs = static_cast<int>(std::min<int64_t>(n, INT_MAX));
  }
}

void MemIoStream::refresh()
{
  // The writer moves its ptr without telling the reader, so the reader's end has to be fetched
  // again before it is relied on.
  InStream::end = (isIdx == osIdx) ? OutStream::ptr : bufs[isIdx].dataEnd;
}

uint32_t MemIoStream::bytesTo(int idx, const uint8_t* p) const
{
  // The first buffer counts from the checkpoint, not from its start: with the checkpoint at 48 of
  // 2048 bytes, offset 100 in the second buffer gives 2000 + 100 = 2100.
  if (idx == 0)
    return static_cast<uint32_t>(p - checkpointPtr);
  uint32_t n = static_cast<uint32_t>(bufs[0].dataEnd - checkpointPtr);
  for (int i = 1; i < idx; i++)
    n += static_cast<uint32_t>(bufs[i].dataEnd - bufs[i].start);
  return n + static_cast<uint32_t>(p - bufs[idx].start);
}

int MemIoStream::pos()
{
  return static_cast<int>(checkpointPos + bytesTo(isIdx, InStream::ptr));
}

int MemIoStream::length()
{
  return static_cast<int>(checkpointPos + bytesTo(osIdx, OutStream::ptr));
}

void MemIoStream::dropConsumed()
{
  PLAT_ASSERT(InStream::ptr == checkpointPtr);
  if (isIdx == 0)
    return;
  bool writerStuck =
      osIdx == maxBufs - 1 && OutStream::ptr == bufs[osIdx].start + bufSize;
  // With isIdx 2 and osIdx 3 of four buffers, the order becomes 2, 3, 0, 1, and the indexes become
  // 0 and 1.
  std::rotate(bufs.begin(), bufs.begin() + isIdx, bufs.end());
  osIdx -= isIdx;
  isIdx = 0;
  if (writerStuck && callback)
    callback->spaceAvailable(this);
}

void MemIoStream::checkpoint()
{
  // This must come first: pos() needs the old checkpoint and isIdx, which dropConsumed changes.
  InStream::checkpoint();
  dropConsumed();
}

void MemIoStream::rewind()
{
  InStream::rewind();
  isIdx = 0;
  refresh();
}

bool MemIoStream::overrun(int)
{
  refresh();
  // One buffer's worth at a time, whatever the item size: the base readers
  // copy items that straddle buffers piecewise.
  while (InStream::ptr == InStream::end && isIdx < osIdx) {
    isIdx++;
    // Nothing before the reader is needed for a rewind, so the finished buffer can go. The
    // checkpoint moves to the next start, which is the same stream position, so checkpointPos
    // stays.
    if (InStream::ptr == checkpointPtr) {
      dropConsumed();
      PLAT_ASSERT(isIdx == 0);
      checkpointPtr = bufs[0].start;
    }
    InStream::ptr = bufs[isIdx].start;
    refresh();
  }
  if (InStream::ptr != InStream::end)
    return true;
  if (closed)
    throw EndOfStream();
  return false;
}

void MemIoStream::freeSpares()
{
  for (size_t i = static_cast<size_t>(osIdx) + 1; i < bufs.size(); i++)
    delete[] bufs[i].start;
  bufs.resize(static_cast<size_t>(osIdx) + 1);
}

int MemIoStream::writableBytes()
{
  // Negative when setMaxSize has lowered maxBufs below the buffers in use, hence the clamp to 0.
  int64_t n = (OutStream::end - OutStream::ptr) + int64_t(bufSize) * (maxBufs - osIdx - 1);
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(n, 0), INT_MAX));
}

void MemIoStream::flush()
{
  refresh();
  // Once closed, the reader is called even with nothing left, so that it can meet the end of the
  // stream.
  if (callback && (length() != pos() || closed))
    callback->dataAvailable(this);
  if (callback && !closed && writableBytes() != 0)
    callback->spaceAvailable(this);
}

bool MemIoStream::shutdownWrite()
{
  closed = true;
  // An empty window sends the next write to overrun, which throws PipeException.
  OutStream::end = OutStream::ptr;
  flush();
  return true;
}

int MemIoStream::overrun(int itemSize, int nItems)
{
  if (closed)
    throw PipeException();
  // Records where the data ends before the writer leaves; an item that did not fit leaves the tail
  // unused.
  bufs[osIdx].dataEnd = OutStream::ptr;
  if (osIdx >= maxBufs - 1) {
    // The owner may read and checkpoint now, which frees buffers.
    if (callback && length() != pos())
      callback->dataAvailable(this);
    if (osIdx >= maxBufs - 1)
      throw OutStreamFull("MemIoStream: maxBufs exceeded");
  }
  if (itemSize > bufSize)
    throw plat::Exception("MemIoStream: item exceeds buffer size");
  refresh();
  osIdx++;
  if (osIdx == static_cast<int>(bufs.size())) {
    uint8_t* b = new uint8_t[bufSize];
    bufs.push_back(Buffer{b, b});
  }
  Buffer& b = bufs[osIdx];
  b.dataEnd = b.start;
  OutStream::ptr = b.start;
  OutStream::end = b.start + bufSize;
  return std::min(nItems, bufSize / itemSize);
}

}  // namespace rdr
