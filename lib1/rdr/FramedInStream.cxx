#include "lib1/rdr/FramedInStream.h"

#include <algorithm>
#include <cstddef>
#include <climits>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/OutStream.h"

namespace rdr {

// Every operation that touches the underlying stream leaves the window in
// step with it, also when it leaves by an exception.
class FramedInStream::WindowGuard {
public:
  explicit WindowGuard(FramedInStream* s) : s(s) {}
  ~WindowGuard() { s->setWindow(); }

private:
  FramedInStream* s;
};

FramedInStream::FramedInStream(InStream* underlying)
    : underlying(underlying),
      inMsg_(false),
      lastFrame(false),
      frameSize(0),
      msgPos(0),
      savedLastFrame(false),
      savedFrameSize(0),
      savedMsgPos(0),
      scanning(false),
      scanLast(false),
      scanLeft(0),
      scanPos(0)
{
}

FramedInStream::~FramedInStream() {}

void FramedInStream::consume()
{
  if (!inMsg_ || !underlying)
    return;
  int n = static_cast<int>(ptr - underlying->getPtr());
  frameSize -= n;
  PLAT_ASSERT(frameSize >= 0);
  msgPos += static_cast<uint32_t>(n);
  underlying->setPtr(ptr);
}

void FramedInStream::setWindow()
{
  if (!inMsg_ || !underlying) {
    ptr = end = nullptr;
    return;
  }
  const uint8_t* p = underlying->getPtr();
  std::ptrdiff_t avail = underlying->getEnd() - p;
  ptr = p;
  end = p + std::min<std::ptrdiff_t>(avail, frameSize);
  PLAT_ASSERT(end >= ptr);
}

void FramedInStream::setUnderlying(InStream* is)
{
  inMsg_ = false;
  scanning = false;
  underlying = is;
  setWindow();
}

bool FramedInStream::startMsg(bool wait)
{
  if (inMsg_)
    return true;
  PLAT_ASSERT(underlying);
  if (!wait && !underlyingHas(1) && !underlying->check(false, 1))
    return false;
  try {
    readHeader(&frameSize, &lastFrame, true);
  } catch (BlockException&) {
    if (wait)
      throw;
    return false;
  }
  inMsg_ = true;
  scanning = false;
  setWindow();
  checkpoint();
  return true;
}

bool FramedInStream::nextFrame(bool wait)
{
  consume();
  if (lastFrame || frameSize != 0)
    return true;
  // Empty frames that are not the last carry nothing and are passed over.
  do {
    if (!underlyingHas(1) && !underlying->check(wait, 1))
      return false;
    readHeader(&frameSize, &lastFrame, false);
  } while (!lastFrame && frameSize == 0);
  return true;
}

bool FramedInStream::overrun(int itemSize)
{
  PLAT_ASSERT(inMsg_);
  consume();
  WindowGuard guard(this);
  if (frameSize >= itemSize)
    return underlyingHas(itemSize) || underlying->check(false, itemSize);
  // The caller copies what this frame still holds and asks again, so an item
  // may straddle frames.
  if (frameSize > 0 && underlyingHas(1))
    return true;
  if (!nextFrame(false))
    return false;
  if (frameSize == 0)
    throw EndOfMsg();
  return underlyingHas(1) || underlying->check(false, 1);
}

bool FramedInStream::atEnd()
{
  PLAT_ASSERT(inMsg_);
  // Read up to the end of the last frame: nothing is left to wait for, and
  // charging the bytes to the frame can wait for the next checkpoint. Every
  // message meets this question twice at its end (skipping and ending it).
  if (lastFrame && frameSize == ptr - underlying->getPtr())
    return true;
  {
    WindowGuard guard(this);
    try {
      nextFrame(true);
    } catch (BlockException&) {
      rewind();
      throw;
    }
  }
  return frameSize == 0;
}

bool FramedInStream::msgArrived()
{
  PLAT_ASSERT(inMsg_);
  if (!underlying->rewindable)
    return true;
  consume();
  WindowGuard guard(this);
  uint32_t readerPos = static_cast<uint32_t>(underlying->pos());
  // A reader that has gone past the look-ahead has seen those bytes itself.
  if (!scanning || static_cast<int32_t>(scanPos - readerPos) < 0) {
    scanning = true;
    scanLast = lastFrame;
    scanLeft = frameSize;
    scanPos = readerPos;
  }
  if (scanLast && scanLeft == 0)
    return true;
  uint32_t at = scanPos;
  bool arrived;
  try {
    underlying->reposition(static_cast<int>(scanPos));
    arrived = scanAhead(at);
  } catch (...) {
    scanPos = at;
    underlying->reposition(static_cast<int>(readerPos));
    throw;
  }
  scanPos = at;
  underlying->reposition(static_cast<int>(readerPos));
  return arrived;
}

bool FramedInStream::scanAhead(uint32_t& at)
{
  for (;;) {
    if (scanLeft > 0) {
      if (!underlyingHas(1) && !underlying->check(false, 1))
        return false;
      int n = static_cast<int>(
          std::min<std::ptrdiff_t>(underlying->getEnd() - underlying->getPtr(), scanLeft));
      underlying->setPtr(underlying->getPtr() + n);
      scanLeft -= n;
      at += static_cast<uint32_t>(n);
      continue;
    }
    if (scanLast)
      return true;
    int len;
    bool last;
    try {
      readHeader(&len, &last, false);
    } catch (BlockException&) {
      // A header that has not arrived whole is read again next time.
      return false;
    }
    scanLeft = len;
    scanLast = last;
    at += static_cast<uint32_t>(headerSize());
  }
}

void FramedInStream::endMsg()
{
  if (!atEnd())
    throw FrameException("FramedInStream::endMsg: data left in msg");
  checkpoint();
  inMsg_ = false;
  scanning = false;
  setWindow();
}

void FramedInStream::skipToEnd()
{
  while (!atEnd()) {
    skipAvailable(INT_MAX, true);
    checkpoint();
  }
}

void FramedInStream::copyToEnd(OutStream* out)
{
  while (!atEnd()) {
    if (ptr == end)
      check(true, 1);
    int n = static_cast<int>(end - ptr);
    out->writeBytes(ptr, n);
    ptr += n;
    checkpoint();
  }
}

int FramedInStream::pos()
{
  if (!inMsg_)
    return static_cast<int>(msgPos);
  return static_cast<int>(msgPos + static_cast<uint32_t>(ptr - underlying->getPtr()));
}

void FramedInStream::checkpoint()
{
  if (!inMsg_)
    return;
  consume();
  underlying->checkpoint();
  setWindow();
  // The window now starts at the underlying stream's position.
  checkpointPos = msgPos;
  savedLastFrame = lastFrame;
  savedFrameSize = frameSize;
  savedMsgPos = msgPos;
}

void FramedInStream::rewind()
{
  if (!inMsg_)
    return;
  underlying->rewind();
  lastFrame = savedLastFrame;
  frameSize = savedFrameSize;
  msgPos = savedMsgPos;
  setWindow();
}

}  // namespace rdr
