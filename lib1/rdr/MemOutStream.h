// A growable memory output stream: the bytes written lie between data() and
// the current position, in one array that doubles as it fills, optionally
// bounded by a maximum length.

#ifndef LIB1_RDR_MEMOUTSTREAM_H
#define LIB1_RDR_MEMOUTSTREAM_H

#include "lib1/rdr/OutStream.h"

namespace plat {
class DString;
template <class T>
class MBuf;
}  // namespace plat

namespace rdr {

class MemOutStream : public OutStream {
public:
  // initialSize negative: 256. maxSize 0: no limit.
  explicit MemOutStream(int initialSize = -1, int maxSize = 0);
  ~MemOutStream() override;

  // One room check and one copy: a write that would pass the maximum throws
  // before anything of it is stored.
  void writeBytes(const void* data, int len) override;
  int length() override;
  int writableBytes() override;
  int overrun(int itemSize, int nItems) override;

  // 0 means no limit.
  void setMaxSize(int maxSize);
  // The memory of the array, which clear() keeps.
  int allocatedBytes() const { return capacity; }

  // The bytes written so far (length() of them); null after the array was
  // handed over.
  const uint8_t* data() const { return start; }
  // Empties the stream and keeps its array for reuse.
  void clear() { ptr = start; }
  // Gives back an array larger than size when what was written fits in
  // size bytes.
  void shrink(int size);

  // Hands the array (length() bytes) to the caller, who frees it with
  // delete[]; the stream starts afresh on its next write.
  uint8_t* release();
  // Appends a NUL (which may pass the maximum) and gives the array to text.
  void takeString(plat::DString* text);
  // Gives the array to buf (whose old bytes are wiped first when its wipe
  // flag is set).
  void takeBuffer(plat::MBuf<unsigned char>* buf);

private:
  void setEnd();

  uint8_t* start;
  int capacity;
  int maxSize;
};

}  // namespace rdr

#endif
