// An elliptic-curve key on one of five curves: Curve25519 (index 0) for key
// agreement, secp224r1, secp256r1, secp384r1 and secp521r1 (indexes 1 to 4)
// for deterministic ECDSA.
//
// Public values travel as [32][u-coordinate, little-endian] on Curve25519
// and as [FFFECD5A][n][SEC 1 uncompressed point] on the others. The
// Curve25519 coordinate is kept as received, all 256 bits of it (bit 255 is
// not cleared), the agreement uses its value modulo p, and the received
// bytes can be kept for a handshake transcript.

#ifndef LIB2_CRYPTO_MBEDTLS_ECKEY_H
#define LIB2_CRYPTO_MBEDTLS_ECKEY_H

#include "lib1/plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {

class EcKey {
public:
  // A key with no parts yet on the curve of that index (0 to 4).
  explicit EcKey(int curveIndex);
  ~EcKey();
  EcKey(const EcKey&) = delete;
  EcKey& operator=(const EcKey&) = delete;

  // Drops the private scalar and the public point; the curve stays.
  void clear();
  int curveIndex() const;
  // A new key pair from the random stream.
  void generate();
  // Gives pubKey (on the same curve) a copy of this key's public point only.
  void copyPublic(EcKey& pubKey) const;

  void writePublic(rdr::OutStream* os);
  // Restartable: a stream that runs dry rewinds to its checkpoint and throws
  // its would-block exception, and the whole value is read again later. On
  // Curve25519, raw (when given) receives the 33 bytes as received.
  bool readPublic(rdr::InStream* is, plat::MBuf<unsigned char>* raw);
  // The 32-byte little-endian X25519 result of this key's scalar and peer's
  // point; Curve25519 only.
  void deriveSecret(plat::MBuf<unsigned char>& out, const EcKey& peer);

  // [u16 length][scalar, big-endian, shortest form], at most 66 bytes.
  void writePrivate(rdr::OutStream* os);
  bool readPrivate(rdr::InStream* is);

  // Deterministic ECDSA (RFC 6979, HMAC-SHA-256 nonces) over the digest of
  // data: [u16 length][r][u16 length][s]. Not on Curve25519.
  void sign(rdr::OutStream* os, int len, const char* data, int digestBits);
  bool verify(rdr::InStream* is, int len, const char* data, int digestBits);

  struct Impl;

private:
  Impl* impl;
};

}  // namespace crypto

#endif
