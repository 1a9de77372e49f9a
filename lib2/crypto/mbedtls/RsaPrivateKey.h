// An RSA key used as a private key: its full wire form, decryption
// (PKCS#1 v1.5 and OAEP), PSS signatures and key generation.
//
// Private form: the public form with the full-width exponent, then D at full
// width and P, Q, DP, DQ, QP at half width H = ((bits+1)/2+7)/8; no key is
// FFFFFFFF alone.

#ifndef LIB2_CRYPTO_MBEDTLS_RSAPRIVATEKEY_H
#define LIB2_CRYPTO_MBEDTLS_RSAPRIVATEKEY_H

#include "lib1/plat/IntParameter.h"
#include "lib1/plat/MBuf.h"
#include "lib2/crypto/mbedtls/RsaKey.h"

namespace crypto {

class RsaKeyRequestCallback;
class RsaPublicKey;

// The size of generated keys: "RsaModulusBits" (alias "RSA_Modulus_Bits"),
// 512 to 8192, default 2048.
extern plat::IntParameter rsaModulusBits;

class RsaPrivateKey : public RsaKey {
public:
  RsaPrivateKey() : generateCb(nullptr) {}
  // Copies the whole library context; "rsa_copy" MbedTlsException on
  // failure.
  RsaPrivateKey& operator=(const RsaPrivateKey& other);

  bool readPrivate(rdr::InStream* in);
  void writePrivate(rdr::OutStream* out) const;
  // "mpi_copy" MbedTlsException on failure.
  void copyPublicKey(RsaPublicKey& out) const;
  // The library's consistency check; "RSA key invalid: %s" on failure.
  void check() const;

  // PKCS#1 v1.5. With expectedLen >= 0 a block that does not decrypt to a
  // well-padded message of exactly that length yields expectedLen random
  // bytes instead of an error, so that a peer cannot tell a rejected block
  // from a good one; the exchange that follows fails instead. False while
  // the block is incomplete.
  bool decrypt(rdr::InStream* in, plat::MBuf<unsigned char>& out, int expectedLen);
  // RSAES-OAEP with SHA-256 or SHA-512 and an empty label.
  bool decryptOaep(rdr::InStream* in, plat::MBuf<unsigned char>& out, int shaLen);
  // RSASSA-PSS over the shaLen-bit digest of data, as a block.
  void signPss(rdr::OutStream* out, int len, const char* data, int shaLen);

  // Makes a new key of rsaModulusBits bits and hands it to cb's keyReady:
  // before returning when not async, else from the thread's timers. One
  // generation at a time (a fatal assertion otherwise).
  void generate(RsaKeyRequestCallback* cb, bool async);

  // Told when a generation for this object ends; null when idle.
  RsaKeyRequestCallback* generateCb;
};

}  // namespace crypto

#endif
