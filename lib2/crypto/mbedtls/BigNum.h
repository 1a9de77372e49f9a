// Big numbers on streams, and the restartable byte collector behind the RSA
// key readers.
//
// The readers are made for a non-blocking protocol engine: a read that finds
// no byte returns false at once and goes on where it stopped when called
// again, keeping what it has collected in the ByteReader. They move the
// stream's checkpoint after every header and piece they take, so that a
// return to the checkpoint never repeats consumed bytes.

#ifndef LIB2_CRYPTO_MBEDTLS_BIGNUM_H
#define LIB2_CRYPTO_MBEDTLS_BIGNUM_H

#include <mbedtls/bignum.h>

#include <cstdint>

#include "lib1/plat/Exception.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// "bigNumReadF invalid bytes", "bigNumReadV overflow", "bigNumWriteF
// overflow"; no type name.
class BigNumOverflow : public plat::Exception {
public:
  explicit BigNumOverflow(const char* text) : plat::Exception(text) {}
};

// The bytes of one number or block under way. Bytes that arrive in pieces
// are copied into an owned buffer, which is wiped when freed: private key
// numbers pass through it.
struct ByteReader {
  ByteReader() : buffer(nullptr), got(0), len(0), owned(false) {}
  ~ByteReader() { reset(); }
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  bool idle() const { return len == 0 && !buffer; }
  // Expects n bytes from here on; the checkpoint moves to the start.
  // "ByteReader::init: bad len" when busy with another length.
  void start(rdr::InStream* in, int n);
  // The n bytes once all have arrived (in the stream's window when they
  // were there whole, else in the buffer); null while incomplete.
  const uint8_t* collect(rdr::InStream* in);
  // Frees the buffer and makes the reader idle.
  void reset();

  uint8_t* buffer;
  int got;
  int len;
  bool owned;
};

// Whether a byte can be read now, without waiting.
bool byteAvailable(rdr::InStream* in);

// Exactly n big-endian bytes, left-padded with zeros.
void bigNumWriteF(rdr::OutStream* out, const mbedtls_mpi* x, int n);
// A u16 length (the shortest form, capped at max, raised to min), then the
// number at that width.
void bigNumWriteV(rdr::OutStream* out, const mbedtls_mpi* x, int max, int min);
// Restartable reads into x, which counts as read once it is not zero: a
// zero number on the wire is refused.
bool bigNumReadF(rdr::InStream* in, mbedtls_mpi* x, int n, ByteReader& reader);
bool bigNumReadV(rdr::InStream* in, mbedtls_mpi* x, ByteReader& reader, int max);

}  // namespace crypto

#endif
