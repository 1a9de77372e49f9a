// One RSA key (512 to 8192 bits) with its wire forms and restartable reader.
//
// Public form: a u32 bit count (FFFFFFFF for no key, nothing following), the
// modulus at full width W = (bits+7)/8, then the exponent either at full
// width or as a u16 length and its shortest bytes. A key whose modulus is
// zero is no key.
//
// The readers return false when the stream has no more bytes for now and go
// on where they stopped on the next call; their progress lives in readBits,
// in the numbers already read (zero means not read yet) and in reader.

#ifndef LIB2_CRYPTO_MBEDTLS_RSAKEY_H
#define LIB2_CRYPTO_MBEDTLS_RSAKEY_H

#include <cstdint>

#include "lib2/crypto/mbedtls/BigNum.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class RsaKey {
public:
  class RsaKeyImpl;

  RsaKey();
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // The bit length of the modulus; 0 for no key.
  int bits() const;
  // Empties the key and ends any read under way.
  void clear();

  void writePublic(rdr::OutStream* out, bool variableE) const;
  // Leaves readBits set when it returns true; a count outside 512..8192
  // throws "Unsupported RSA key length".
  bool readPublic(rdr::InStream* in, bool variableE);
  // A u16 length, which must be the key's byte length, and that many bytes;
  // null while incomplete. The bytes stay valid until the reader is reset,
  // which every user of a block does before it returns.
  const uint8_t* readCipherBlock(rdr::InStream* in);
  // Copies the modulus and exponent of other.
  void assignPublic(const RsaKey& other);

  RsaKeyImpl* impl;
  // 0: no read under way; -1: the no-key marker was read; else the count.
  int readBits;
  ByteReader reader;

protected:
  // Moves the checkpoint past a block and makes the reader idle.
  void endBlock(rdr::InStream* in);
};

}  // namespace crypto

#endif
