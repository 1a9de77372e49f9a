// An RSA key used as a public key: encryption (PKCS#1 v1.5 and OAEP) and
// PSS verification. Blocks travel as a u16 length and the key's byte length
// of bytes.

#ifndef LIB2_CRYPTO_MBEDTLS_RSAPUBLICKEY_H
#define LIB2_CRYPTO_MBEDTLS_RSAPUBLICKEY_H

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/mbedtls/RsaKey.h"

namespace crypto {

class RsaPublicKey : public RsaKey {
public:
  // Ends the read (readBits back to 0) once it returns true; after the
  // no-key marker the key is empty.
  bool readPublic(rdr::InStream* in, bool variableE);
  void writePublic(rdr::OutStream* out, bool variableE) const
  {
    RsaKey::writePublic(out, variableE);
  }
  // Same modulus and exponent.
  bool equals(const RsaPublicKey& other) const;
  // Whether a peer's key has an exponent worth using: odd, at least 3 and
  // at most 32 bits long. Every operation with the key costs time in
  // proportion to the exponent's length, so a peer that sends a long one
  // makes this side work for nothing; no key needs one.
  bool hasUsableExponent() const;

  // RSAES-PKCS1-v1_5.
  void encrypt(rdr::OutStream* out, int len, const char* data);
  // RSAES-OAEP with SHA-256 or SHA-512 (shaLen 256 or 512; anything else is
  // a fatal assertion), MGF1 with the same hash and an empty label.
  void encryptOaep(rdr::OutStream* out, int len, const char* data, int shaLen);
  // Recovers what a private-key block of type 1 carries; false while the
  // block is incomplete.
  bool decrypt(rdr::InStream* in, plat::MBuf<unsigned char>& out);
  // RSASSA-PSS with the same hash for the message and MGF1; true or throws.
  // anySaltLength accepts any salt, else it must be shaLen/8 bytes.
  bool verifyPss(int sigLen, const unsigned char* sig, int dataLen, const char* data, int shaLen,
                 bool anySaltLength);
  // The same with the signature as a block; false while it is incomplete.
  bool verifyPss(rdr::InStream* in, int dataLen, const char* data, int shaLen,
                 bool anySaltLength);
};

}  // namespace crypto

#endif
