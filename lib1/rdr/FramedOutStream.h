// Writes framed messages in place in an underlying stream.
//
// While a frame is open, its header space is reserved in the underlying
// stream's window and the payload is written straight behind it; the header
// is filled in when the frame is closed. Frames are cut wherever the window
// ends: at maxFrameSize payload bytes, or earlier when the underlying window
// is smaller. No empty frame is written except the last of a message.

#ifndef LIB1_RDR_FRAMEDOUTSTREAM_H
#define LIB1_RDR_FRAMEDOUTSTREAM_H

#include "lib1/rdr/OutStream.h"

namespace rdr {

class FramedOutStream : public OutStream {
public:
  FramedOutStream(OutStream* underlying, int maxFrameSize, int hdrSize);
  ~FramedOutStream() override;

  int length() override;
  // The bytes written so far leave as a frame that is not the last.
  void flush() override;
  OutStream* bottom() override;
  int writableBytes() override;
  bool shutdownWrite() override;
  int overrun(int itemSize, int nItems) override;

  // Writes to another stream, leaving any message and frame without writing
  // anything.
  void setUnderlying(OutStream* os);
  OutStream* getUnderlying() const { return underlying; }

  void startMsg();
  bool inMessage() const { return inMsg; }
  // Closes the message's last frame (written even when empty); with flush
  // also flushes the underlying stream.
  void endMsg(bool flush);

  // Opens a frame with room for at least need payload bytes.
  void startFrame(int need);
  // Closes the open frame; an empty frame that is not the last is dropped.
  void endFrame(bool last);

protected:
  // Writes the header of a frame of len payload bytes through this stream's
  // own ptr, which endFrame has placed on the reserved header space.
  virtual void writeHeader(int len, bool last, bool first) = 0;

  OutStream* underlying;
  int maxFrameSize;
  int hdrSize;

private:
  bool inMsg;
  bool inFrame;
  bool firstFrame;
  uint32_t total;
};

}  // namespace rdr

#endif
