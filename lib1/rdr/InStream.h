// The abstract input byte stream.
//
// Readers take bytes straight from a window [ptr, end) that the concrete
// stream owns or borrows; only when the window is too small does the virtual
// overrun ask the stream for more. Integers are big-endian.
//
// Parsing is restartable: a reader takes a checkpoint where a record begins,
// and a read that cannot complete rewinds a rewindable stream to it before it
// reports that no data is there (false, or rdr::BlockException when waiting),
// so that the whole record is read again once more data has arrived.
//
// Positions are 32-bit and kept as wrapping unsigned values, so a long-lived
// stream that passes 2 GiB keeps working; pos() hands them out as the signed
// numbers of the interface.

#ifndef LIB1_RDR_INSTREAM_H
#define LIB1_RDR_INSTREAM_H

#include <cstdint>

#include "lib1/plat/Exception.h"

namespace plat {
class DString;
}

namespace rdr {

class InStream {
public:
  InStream()
      : rewindable(true), ptr(nullptr), end(nullptr), checkpointPtr(nullptr), checkpointPos(0)
  {
  }
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  virtual ~InStream() {}

  // Bytes consumed since the stream began.
  virtual int pos() = 0;
  virtual void checkpoint();
  virtual void rewind();
  // Returns to a position at or after the checkpoint.
  virtual void reposition(int pos);
  // Whether no byte will ever follow; unknown (false) for plain streams.
  virtual bool atEnd();
  // Makes at least itemSize bytes readable if the stream can: true when bytes
  // are available, false when getting them would block. May throw at the end
  // of the data or on failure.
  virtual bool overrun(int itemSize) = 0;

  // The slow path of every read.
  bool check(bool wait, int itemSize);

  uint8_t readU8()
  {
    if (ptr == end)
      check(true, 1);
    return *ptr++;
  }
  uint16_t readU16()
  {
    uint8_t buf[2];
    const uint8_t* p = (end - ptr >= 2) ? advance(2) : readBytes(buf, 2);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  uint32_t readU32()
  {
    uint8_t buf[4];
    const uint8_t* p = (end - ptr >= 4) ? advance(4) : readBytes(buf, 4);
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  }
  int8_t readS8() { return static_cast<int8_t>(readU8()); }
  int16_t readS16() { return static_cast<int16_t>(readU16()); }
  int32_t readS32() { return static_cast<int32_t>(readU32()); }

  // A pointer to n bytes: into the window when they lie there, else dst
  // (which must hold n bytes) after a piecewise copy.
  const uint8_t* readBytes(void* dst, int n);
  // Up to *nItems whole items in place, or exactly one copied into dst when
  // an item straddles a refill; *nItems receives the count.
  const uint8_t* readItems(void* dst, int itemSize, int* nItems);
  // Skips what the window holds, at most n bytes; 0 when there is nothing and
  // wait is false.
  int skipAvailable(int n, bool wait);
  void skip(int n);

  // A 32-bit length (at most maxLen) and that many bytes, as a new[] text
  // that the caller frees.
  char* readString(uint32_t maxLen);
  // An 8-bit length and that many bytes, as a new[] text.
  char* readString8();
  // The same into buf, which holds at least 256 bytes.
  void readString8Into(char* buf);
  // One text line into buf: carriage returns dropped, the line feed not
  // stored; returns the count, or len (without a NUL) when the buffer filled.
  int readLine(char* buf, int len);
  // One text line of at most maxLen bytes (0 means 262144) into line.
  int readLineString(plat::DString* line, int maxLen);
  // An unbiased value below n from the stream's bytes (n 0: any value).
  uint32_t readUInt32Below(uint32_t n);

  const uint8_t* getPtr() const { return ptr; }
  const uint8_t* getEnd() const { return end; }
  void setPtr(const uint8_t* p)
  {
    PLAT_ASSERT_AT(p >= ptr && p <= end, "lib1/rdr/InStream", __LINE__);
    ptr = p;
  }

  // A stream that cannot keep the bytes since its checkpoint (a stdio file, a
  // blocking descriptor of a suspended channel) clears this: it then takes a
  // checkpoint before every refill and cannot rewind.
  bool rewindable;

protected:
  void readString8Body(char* buf, int len);
  // Copies the next n bytes to dst as they arrive, refilling as often as it
  // takes, so that n is not limited by the size of the buffer.
  void copyOut(uint8_t* dst, int n);

  const uint8_t* advance(int n)
  {
    const uint8_t* p = ptr;
    ptr += n;
    return p;
  }

  const uint8_t* ptr;
  const uint8_t* end;
  const uint8_t* checkpointPtr;
  uint32_t checkpointPos;
};

}  // namespace rdr

#endif
