/*
 * Cuts a message into frames built directly in the underlying stream's window. startMsg opens the
 * first frame; writes then advance this stream's ptr while the underlying ptr stays on the
 * reserved header, until endFrame fills the header in and moves the underlying ptr past the
 * payload. When the window is full, overrun closes the frame and opens the next, and endMsg closes
 * the last one. Nothing else may write to the underlying stream while a frame is open.
 */
#include "lib1/rdr/FramedOutStream.h"

#include <algorithm>
#include <cstddef>

#include "lib1/rdr/Exception.h"

namespace rdr {

FramedOutStream::FramedOutStream(OutStream* underlying, int maxFrameSize, int hdrSize)
    : underlying(underlying),
      maxFrameSize(maxFrameSize),
      hdrSize(hdrSize),
      inMsg(false),
      inFrame(false),
      firstFrame(false),
      total(0)
{
}

FramedOutStream::~FramedOutStream() {}

void FramedOutStream::setUnderlying(OutStream* os)
{
  underlying = os;
  inMsg = false;
  inFrame = false;
  // With an empty window the next write goes to overrun, where endFrame throws because no frame is
  // open.
  ptr = end = nullptr;
}

void FramedOutStream::startMsg()
{
  if (inMsg)
    throw FrameException("FramedOutStream::startMsg: already in msg");
  PLAT_ASSERT(underlying);
  firstFrame = true;
  inMsg = true;
  startFrame(1);
}

void FramedOutStream::startFrame(int need)
{
  PLAT_ASSERT(!inFrame);
  // The only moment at which the underlying buffer may move: no frame is
  // open, so nothing points into it.
  if (underlying->getEnd() - underlying->getPtr() < hdrSize + need)
    underlying->overrun(hdrSize + need, 1);
  inFrame = true;
  uint8_t* u = underlying->getPtr();
  uint8_t* uend = underlying->getEnd();
  ptr = u + hdrSize;
  // With a 2-byte header and maxFrameSize 64, 100 free bytes give a payload window of 64, and 50
  // free bytes one of 48.
  end = ptr + std::min<std::ptrdiff_t>(uend - ptr, maxFrameSize);
}

void FramedOutStream::endFrame(bool last)
{
  if (!inFrame)
    throw FrameException("FramedOutStream::endFrame: not in frame");
  inFrame = false;
  uint8_t* header = underlying->getPtr();
  int len = static_cast<int>(ptr - header - hdrSize);
  if (!last && len == 0) {
    ptr = end = header;
    return;
  }
  uint8_t* payloadEnd = ptr;
  ptr = header;
  if (end - ptr < hdrSize)
    throw FrameException("FramedOutStream::endFrame: no space for header");
  writeHeader(len, last, firstFrame);
  PLAT_ASSERT(ptr == underlying->getPtr() + hdrSize);
  total += static_cast<uint32_t>(len);
  // Header and payload are handed to the underlying stream together here; until now its ptr marked
  // the start of the frame.
  underlying->setPtr(payloadEnd);
  firstFrame = false;
  ptr = end = underlying->getPtr();
}

void FramedOutStream::endMsg(bool flush)
{
  if (!inFrame)
    throw FrameException("FramedOutStream::endMsg: not in frame");
  endFrame(true);
  inMsg = false;
  if (flush) {
    underlying->flush();
    ptr = end = underlying->getPtr();
  }
}

int FramedOutStream::overrun(int itemSize, int nItems)
{
  endFrame(false);
  startFrame(itemSize);
  return std::min(nItems, static_cast<int>((end - ptr) / itemSize));
}

void FramedOutStream::flush()
{
  if (inMsg)
    endFrame(false);
  if (underlying)
    underlying->flush();
  if (inMsg)
    startFrame(1);
}

int FramedOutStream::length()
{
  uint32_t n = total;
  // The open frame's payload is not in total yet; header bytes are left out of the count.
  if (inMsg && inFrame)
    n += static_cast<uint32_t>(ptr - underlying->getPtr() - hdrSize);
  return static_cast<int>(n);
}

int FramedOutStream::writableBytes()
{
  return underlying ? std::max(underlying->writableBytes() - hdrSize, 0) : 0;
}

OutStream* FramedOutStream::bottom()
{
  return underlying ? underlying->bottom() : this;
}

bool FramedOutStream::shutdownWrite()
{
  return underlying ? underlying->shutdownWrite() : false;
}

}  // namespace rdr
