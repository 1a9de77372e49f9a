// The abstract output byte stream.
//
// Writers store bytes straight into a window [ptr, end) that the concrete
// stream owns or borrows, and call the virtual overrun only when the window is
// too small; overrun may flush, grow or move the buffer, so a writer reads ptr
// and end again afterwards. Integers are big-endian.

#ifndef LIB1_RDR_OUTSTREAM_H
#define LIB1_RDR_OUTSTREAM_H

#include <cstdint>

#include "lib1/plat/Exception.h"

namespace rdr {

class OutStream {
public:
  OutStream() : ptr(nullptr), end(nullptr) {}
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  virtual ~OutStream() {}

  // Copies len bytes, asking overrun for room whenever the window is full.
  virtual void writeBytes(const void* data, int len);
  // Bytes written through this stream so far, buffered ones included.
  virtual int length() = 0;
  // Pushes buffered bytes on towards their destination.
  virtual void flush();
  // The stream that finally holds the bytes.
  virtual OutStream* bottom();
  // Bytes accepted but not yet delivered.
  virtual int bufferedBytes();
  // Bytes that can be written without waiting.
  virtual int writableBytes() = 0;
  // Closes the writing direction when the destination has one.
  virtual bool shutdownWrite();
  // Makes room for at least one item of itemSize bytes and returns how many
  // of nItems now fit (at least 1, at most nItems).
  virtual int overrun(int itemSize, int nItems) = 0;

  void writeU8(uint8_t v)
  {
    if (ptr >= end)
      overrun(1, 1);
    *ptr++ = v;
  }
  void writeU16(uint16_t v)
  {
    if (end - ptr < 2)
      overrun(2, 1);
    ptr[0] = static_cast<uint8_t>(v >> 8);
    ptr[1] = static_cast<uint8_t>(v);
    ptr += 2;
  }
  void writeU32(uint32_t v)
  {
    if (end - ptr < 4)
      overrun(4, 1);
    ptr[0] = static_cast<uint8_t>(v >> 24);
    ptr[1] = static_cast<uint8_t>(v >> 16);
    ptr[2] = static_cast<uint8_t>(v >> 8);
    ptr[3] = static_cast<uint8_t>(v);
    ptr += 4;
  }
  void writeS8(int8_t v) { writeU8(static_cast<uint8_t>(v)); }
  void writeS16(int16_t v) { writeU16(static_cast<uint16_t>(v)); }
  void writeS32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
  // The out-of-line form of writeU32.
  void writeUInt32(uint32_t v);

  // A 32-bit length (the text's, cut to maxLen when maxLen is not 0; a null
  // text is empty) and the bytes.
  void writeString(const char* str, int maxLen);
  // An 8-bit length (the text's, cut to 255) and the bytes.
  void writeString8(const char* str);
  // Advances n bytes without storing anything.
  void skip(int n);

  uint8_t* getPtr() const { return ptr; }
  uint8_t* getEnd() const { return end; }
  void setPtr(uint8_t* p)
  {
    PLAT_ASSERT_AT(p >= ptr && p <= end, "lib1/rdr/OutStream", __LINE__);
    ptr = p;
  }

protected:
  uint8_t* ptr;
  uint8_t* end;
};

}  // namespace rdr

#endif
