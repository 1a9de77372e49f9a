// Fuzz target for the state readers and message readers of the
// authenticated message streams.
//
// Input: one selector byte (the stream kind and direction), a 16-bit
// big-endian state length, the state, then the data. A keyless stream of the
// kind reads the state as a receiving process would; an accepted state,
// written out again, must rebuild a fresh stream that writes the very same
// bytes. A reading stream then reads the data as
// messages (in pieces of a size the selector chooses, through an in-memory
// pipe), a writing stream writes it and flushes. Every refusal and every
// forged message must be an exception, never a crash.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/HmacShaInStream.h"
#include "lib2/crypto/HmacShaOutStream.h"
#include "lib2/crypto/mbedtls/AesGcmInStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"

namespace {

const size_t maxInput = 200000;
const int hmacBits[] = {160, 224, 256, 384, 512};

std::unique_ptr<crypto::TaggedInStream> makeIn(int kind, rdr::InStream* in)
{
  if (kind == 0)
    return std::make_unique<crypto::AesEaxInStream>(in, plat::MBuf<unsigned char>());
  if (kind == 1)
    return std::make_unique<crypto::AesGcmInStream>(in);
  return std::make_unique<crypto::HmacShaInStream>(in, hmacBits[kind - 2]);
}

std::unique_ptr<crypto::TaggedOutStream> makeOut(int kind, rdr::OutStream* out)
{
  if (kind == 0)
    return std::make_unique<crypto::AesEaxOutStream>(out, plat::MBuf<unsigned char>());
  if (kind == 1)
    return std::make_unique<crypto::AesGcmOutStream>(out);
  return std::make_unique<crypto::HmacShaOutStream>(out, hmacBits[kind - 2]);
}

// An accepted state, written again, is accepted by a fresh stream and
// written identically (flags and other items come back in their canonical
// form, so the input itself need not be reproduced).
template <class Stream>
void checkRoundTrip(Stream& s, Stream& fresh)
{
  rdr::MemOutStream once, twice;
  s.serializeOut(&once);
  rdr::MemInStream in(once.data(), once.length());
  fresh.serializeIn(&in);
  fresh.serializeOut(&twice);
  if (once.length() != twice.length() || std::memcmp(once.data(), twice.data(), once.length()))
    abort();
}

void readMessages(int kind, int piece, const uint8_t* state, size_t stateLen,
                  const uint8_t* data, size_t dataLen)
{
  rdr::MemIoStream pipe;
  std::unique_ptr<crypto::TaggedInStream> s = makeIn(kind, &pipe);
  rdr::MemInStream stateIn(state, static_cast<int>(stateLen));
  s->serializeIn(&stateIn);
  rdr::MemInStream none("", 0);
  checkRoundTrip(*s, *makeIn(kind, &none));
  size_t fed = 0;
  while (fed < dataLen) {
    size_t n = std::min(dataLen - fed, static_cast<size_t>(piece));
    pipe.writeBytes(data + fed, static_cast<int>(n));
    fed += n;
    while (s->check(false, 1)) {
      s->setPtr(s->getEnd());
      s->checkpoint();
    }
  }
}

void writeMessages(int kind, const uint8_t* state, size_t stateLen, const uint8_t* data,
                   size_t dataLen)
{
  rdr::MemOutStream wire;
  std::unique_ptr<crypto::TaggedOutStream> s = makeOut(kind, &wire);
  rdr::MemInStream stateIn(state, static_cast<int>(stateLen));
  s->serializeIn(&stateIn);
  rdr::MemOutStream unused;
  checkRoundTrip(*s, *makeOut(kind, &unused));
  s->writeBytes(data, static_cast<int>(dataLen));
  s->flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 3 || size > maxInput)
    return 0;
  int kind = (data[0] & 0x0f) % 7;
  bool reading = !(data[0] & 0x10);
  int piece = 1 + (data[0] >> 5) * 97;
  size_t stateLen = (size_t(data[1]) << 8) | data[2];
  if (stateLen > size - 3)
    stateLen = size - 3;
  const uint8_t* state = data + 3;
  const uint8_t* rest = state + stateLen;
  size_t restLen = size - 3 - stateLen;
  try {
    if (reading)
      readMessages(kind, piece, state, stateLen, rest, restLen);
    else
      writeMessages(kind, state, stateLen, rest, restLen);
  } catch (plat::Exception&) {
  }
  return 0;
}
