// The reading side of an authenticated message stream.
//
// The underlying stream carries messages of [16-bit big-endian length][data]
// [tag]; this stream hands on the plaintext of every message whose tag has
// been verified, with the message boundaries invisible to its reader.
// Subclasses supply the cipher or MAC through startMessage, decryptData and
// checkTag.
//
// The whole reading state (half-received messages and plaintext not yet
// read included) can be written with serializeOut and rebuilt with
// serializeIn in another process, by a freshly constructed stream of the same
// subclass over that process's own underlying stream. A state is input from
// outside the rebuilding process: serializeIn checks every offset, count and
// size before it uses any of them, and a refused state leaves the stream
// failed (every refill throws) instead of half set.

#ifndef LIB2_CRYPTO_TAGGEDINSTREAM_H
#define LIB2_CRYPTO_TAGGEDINSTREAM_H

#include <cstdint>
#include <functional>

#include "lib1/rdr/InStream.h"

namespace rdr {
class OutStream;
}

namespace crypto {

class TaggedInStream : public rdr::InStream {
public:
  // Told when a deferred tag verdict has been applied.
  class Callback {
  public:
    virtual ~Callback() {}
    virtual void verifyDone(TaggedInStream* stream) = 0;
  };

  static const int defaultBufSize = 16800;
  // The largest buffer a stream is made with or accepts in a state.
  static const int maxBufSize = 1 << 20;

  // bufSize 0 means defaultBufSize. With inPlace false the subclass gets a
  // separate ciphertext buffer of the same size.
  TaggedInStream(rdr::InStream* in, int tagLen, bool inPlace, int bufSize, int reserve);
  ~TaggedInStream() override;

  int pos() override;
  bool overrun(int itemSize) override;

  virtual void serializeIn(rdr::InStream* is);
  virtual void serializeOut(rdr::OutStream* os);

  // Applies a deferred verdict: null makes the pending message readable, a
  // text fails the stream with it.
  void setVerifyResult(const char* errorText);

  Callback* cb;

protected:
  // The reading state of the base, taken from a state form and checked, not
  // yet in use. Subclasses read their own items after it and adopt both only
  // when everything is valid.
  struct PendingState;

  virtual void startMessage(const uint8_t* header, int len) = 0;
  virtual void decryptData(uint8_t* data, int len) = 0;
  virtual bool checkTag(const uint8_t* tag) = 0;

  // Reads and checks the base's items, then the subclass's through readOwn
  // (which sees the base's, still pending); only when all are valid do
  // adoptOwn and then the base take them over. A failure anywhere leaves the
  // stream failed with its reason, and passes on.
  void readStates(rdr::InStream* is, const std::function<void(const PendingState&)>& readOwn,
                  const std::function<void()>& adoptOwn);

  bool hasCipherBuf() const { return cipherBuf != nullptr; }

  rdr::InStream* in;
  char* error;
  int tagLen;
  int reserve;
  int bufSize;
  int discarded;
  int remaining;
  int received;
  int cipherReceived;
  uint8_t* buf;
  uint8_t* cipherBuf;
  bool inMsg;
  bool stalled;

private:
  void compact();
  bool readLength();
  int readData();
  void readTag();
  void setError(const char* text);
  uint32_t serializePtrOut(const uint8_t* p);
  void freeBuffers();
  void readState(rdr::InStream* is, PendingState& pending);
  void adoptState(PendingState& pending);
};

struct TaggedInStream::PendingState {
  PendingState();
  ~PendingState();
  PendingState(const PendingState&) = delete;
  PendingState& operator=(const PendingState&) = delete;

  int bufSize;
  int discarded;
  int remaining;
  uint32_t checkpointPos;
  bool rewindable;
  bool inMsg;
  int checkpointOffset;
  int ptrOffset;
  int endOffset;
  int received;
  int cipherReceived;
  uint8_t* buf;
  uint8_t* cipherBuf;
};

}  // namespace crypto

#endif
