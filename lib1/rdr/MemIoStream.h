// An in-memory pipe: an output stream whose bytes can be read back from its
// input side in the same thread.
//
// The bytes pass through a chain of fixed-size buffers, never copied between
// them. The reader's checkpoint always lies in buffer 0; buffers 0 to osIdx
// hold unread data or data after the checkpoint, and the buffers after osIdx
// are spares that are reused before new ones are allocated. Consumed buffers
// become spares at each checkpoint, so memory stays bounded by maxBufs
// buffers.

#ifndef LIB1_RDR_MEMIOSTREAM_H
#define LIB1_RDR_MEMIOSTREAM_H

#include <vector>

#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace rdr {

class MemIoStream : public InStream, public OutStream {
public:
  class Callback {
  public:
    // The reader has something to read (or the pipe was closed).
    virtual void dataAvailable(MemIoStream* stream) = 0;
    // The writer has room again.
    virtual void spaceAvailable(MemIoStream* stream) = 0;
    virtual ~Callback() {}
  };

  // maxSize negative: no limit. bufSize negative: 2048.
  explicit MemIoStream(Callback* callback = nullptr, int maxSize = -1, int bufSize = -1);
  ~MemIoStream() override;

  // Limits the data that may be pending to about maxSize bytes (negative:
  // none), counted in whole buffers.
  void setMaxSize(int maxSize);

  // Input side.
  int pos() override;
  void checkpoint() override;
  void rewind() override;
  bool overrun(int itemSize) override;

  // Output side.
  int length() override;
  void flush() override;
  int writableBytes() override;
  // Later reads drain what was written and then reach the end of the stream.
  bool shutdownWrite() override;
  // An item never straddles two buffers: the writer moves to the next one.
  int overrun(int itemSize, int nItems) override;

  // The memory of the buffers, spares included.
  int allocatedBytes() const { return static_cast<int>(bufs.size()) * bufSize; }

  // Frees the spare buffers. The bytes after the checkpoint stay where
  // they are: streams read through this one may point into them.
  void freeSpares();

  Callback* callback;

private:
  struct Buffer {
    uint8_t* start;
    uint8_t* dataEnd;
  };

  void refresh();
  void dropConsumed();
  // Bytes from the checkpoint to p, which lies in buffer idx.
  uint32_t bytesTo(int idx, const uint8_t* p) const;

  std::vector<Buffer> bufs;
  int bufSize;
  int maxBufs;
  int isIdx;
  int osIdx;
  bool closed;
};

}  // namespace rdr

#endif
