// Pieces of the hand-over forms that several streams share: raw byte runs,
// 64-bit integers, and the increment of the little-endian message counters.

#ifndef LIB2_CRYPTO_DETAIL_STATEIO_H
#define LIB2_CRYPTO_DETAIL_STATEIO_H

#include <cstdint>

#include "lib1/plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {
namespace detail {

// Reads exactly n bytes into dst, waiting for them as the stream does.
void readRaw(rdr::InStream* is, void* dst, int n);

void writeU64(rdr::OutStream* os, uint64_t v);
uint64_t readU64(rdr::InStream* is);

// Adds one to a little-endian number of len bytes, the carry running from
// byte 0 upwards and wrapping to zero.
void incrementLittleEndian(uint8_t* counter, int len);

// A plain value (a pending state with key material) that is wiped when it
// goes out of scope, on every way out.
template <class T>
struct Wiped {
  Wiped() : value() {}
  ~Wiped() { plat::wipe(&value, sizeof(value)); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  T value;
};

}  // namespace detail
}  // namespace crypto

#endif
