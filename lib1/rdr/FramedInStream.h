// Reads framed messages in place in an underlying stream.
//
// A message is a run of frames, each a header and a payload; the header
// format is the subclass's. The window of this stream is a view into the
// underlying stream's window limited to the current frame, so no payload byte
// is copied. Checkpoint and rewind carry the frame state along with the
// underlying stream's position: a framed stream is exactly as rewindable as
// its underlying stream.

#ifndef LIB1_RDR_FRAMEDINSTREAM_H
#define LIB1_RDR_FRAMEDINSTREAM_H

#include "lib1/rdr/InStream.h"

namespace rdr {

class OutStream;

class FramedInStream : public InStream {
public:
  explicit FramedInStream(InStream* underlying);
  ~FramedInStream() override;

  int pos() override;
  void checkpoint() override;
  void rewind() override;
  // Whether the current message has no byte left; waits for the headers that
  // decide it.
  bool atEnd() override;
  bool overrun(int itemSize) override;

  // Reads from another stream, outside any message.
  void setUnderlying(InStream* is);
  InStream* getUnderlying() const { return underlying; }

  // Begins the next message: true when in one (the stream then has a
  // checkpoint at the message's start), false when no header can be read now
  // and wait is false.
  bool startMsg(bool wait);
  bool inMsg() const { return inMsg_; }
  // Whether every frame of the current message, up to its last, has
  // arrived in the underlying stream, so that reading the message to its
  // end cannot block. Nothing is consumed. Each call goes on where the last
  // one of the same message stopped, so a message that arrives in many
  // pieces has each of its headers read once. An underlying stream that
  // cannot rewind cannot be looked ahead in: the answer is then true, and
  // reads wait for their bytes as they always do there.
  bool msgArrived();
  // Ends a fully read message.
  void endMsg();
  // Consumes the rest of the current message.
  void skipToEnd();
  // Writes the rest of the current message to out.
  void copyToEnd(OutStream* out);

protected:
  // Reads one frame header from the underlying stream; first is true for the
  // first header of a message.
  virtual void readHeader(int* len, bool* last, bool first) = 0;
  // The bytes of one frame header.
  virtual int headerSize() const = 0;

  InStream* underlying;

private:
  class WindowGuard;

  // Charges the bytes read from the window to the current frame.
  void consume();
  void setWindow();
  bool nextFrame(bool wait);
  bool underlyingHas(int n) const { return underlying->getEnd() - underlying->getPtr() >= n; }
  // Moves the look-ahead over the bytes that have arrived since it last
  // ran, from the underlying stream's position at; true at the message's
  // end. Leaves the underlying stream anywhere at or after its checkpoint.
  bool scanAhead(uint32_t& at);

  bool inMsg_;
  bool lastFrame;
  int frameSize;
  uint32_t msgPos;
  bool savedLastFrame;
  int savedFrameSize;
  uint32_t savedMsgPos;
  // The look-ahead of msgArrived: the underlying stream's position up to
  // which the message has been looked at, and the frame there.
  bool scanning;
  bool scanLast;
  int scanLeft;
  uint32_t scanPos;
};

}  // namespace rdr

#endif
