// The writing side of an authenticated message stream.
//
// Plaintext accumulates in one buffer laid out as a message: [2 length
// bytes][plaintext][room for the tag]. Whenever the window fills, and at
// every flush, the subclass seals the pending plaintext in place and the
// whole message goes to the underlying stream in one write.
//
// serializeOut writes the complete writing state, pending plaintext
// included; serializeIn rebuilds it in a freshly constructed stream of the
// same subclass. A refused state leaves the stream failed: every later write
// or flush throws.

#ifndef LIB2_CRYPTO_TAGGEDOUTSTREAM_H
#define LIB2_CRYPTO_TAGGEDOUTSTREAM_H

#include <cstdint>
#include <functional>

#include "lib1/rdr/OutStream.h"

namespace rdr {
class InStream;
}

namespace crypto {

class TaggedOutStream : public rdr::OutStream {
public:
  static const int defaultMaxItemSize = 6600;
  // The largest length the 16-bit length field carries.
  static const int maxMaxItemSize = 65535;

  // maxItemSize 0 means defaultMaxItemSize.
  TaggedOutStream(rdr::OutStream* out, int tagLen, int maxItemSize);
  ~TaggedOutStream() override;

  // Seals and sends the pending plaintext as one message, if there is any.
  void flushMessage();

  int length() override;
  void flush() override;
  rdr::OutStream* bottom() override;
  int writableBytes() override;
  bool shutdownWrite() override;
  int overrun(int itemSize, int nItems) override;

  virtual void serializeIn(rdr::InStream* is);
  virtual void serializeOut(rdr::OutStream* os);

protected:
  // Encrypts the plaintext at buf + 2 in place and writes tagLen tag bytes
  // at ptr; false when the message is not to be sent.
  virtual bool sealMessage() = 0;

  int plainLen() const { return static_cast<int>(ptr - buf) - 2; }

  // Reads and checks the base's items, then the subclass's through readOwn;
  // only when all are valid do adoptOwn and then the base take them over. A
  // failure anywhere leaves the stream failed, and passes on.
  void readStates(rdr::InStream* is, const std::function<void()>& readOwn,
                  const std::function<void()>& adoptOwn);

  rdr::OutStream* out;
  int maxItemSize;
  int totalWritten;
  int tagLen;
  uint8_t* buf;

private:
  struct PendingState {
    PendingState() : maxItemSize(0), totalWritten(0), plainLen(0), buf(nullptr) {}
    ~PendingState();
    PendingState(const PendingState&) = delete;
    PendingState& operator=(const PendingState&) = delete;

    int maxItemSize;
    int totalWritten;
    int plainLen;
    uint8_t* buf;
  };

  void checkUsable();
  void freeBuffer();
  void readState(rdr::InStream* is, PendingState& pending);
  void adoptState(PendingState& pending);

  char* error;
};

}  // namespace crypto

#endif
