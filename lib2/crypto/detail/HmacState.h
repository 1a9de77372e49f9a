// The part of the HMAC-SHA streams' hand-over that both directions share:
// the message counter and the HMAC state form, read into a fresh HMAC object
// after its hash variant has been checked against the stream's digest size.

#ifndef LIB2_CRYPTO_DETAIL_HMACSTATE_H
#define LIB2_CRYPTO_DETAIL_HMACSTATE_H

#include <cstdint>
#include <memory>

#include "lib1/plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {

class HmacSha;

namespace detail {

// Keys a stream: a key of exactly the hash's block size, and the 16-byte
// counter of its next message. The assertion names the stream's file.
void hmacStreamKey(const plat::MBuf<unsigned char>& key, const uint8_t* counter_,
                   uint8_t* counter, HmacSha& hmac, const char* file);

void hmacStateOut(rdr::OutStream* os, const uint8_t* counter, const HmacSha& hmac);
// Reads the counter into counter (16 bytes) and the HMAC state into a new
// object; refuses a state whose hash variant is not the digest size's.
std::unique_ptr<HmacSha> hmacStateIn(rdr::InStream* is, int digestBits, uint8_t* counter);

}  // namespace detail
}  // namespace crypto

#endif
