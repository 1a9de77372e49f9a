/*
 * Encrypts to an RSA public key, recovers blocks made with the private key and verifies PSS
 * signatures, each through the mbedTLS context behind impl. Outgoing blocks are built in memory
 * and then written with their length. Incoming ones are obtained with readCipherBlock and finished
 * with endBlock, also when the operation throws. The stream form of verifyPss only fetches the
 * block and leaves the checking to the in-memory form.
 */
#include "lib2/crypto/mbedtls/RsaPublicKey.h"

#include <mbedtls/md.h>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/mbedtls/Sha.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaException.h"

namespace crypto {

namespace {

void writeBlock(rdr::OutStream* out, const plat::MBuf<unsigned char>& block)
{
  out->writeU16(static_cast<uint16_t>(block.length));
  out->writeBytes(block.data, block.length);
}

}  // namespace

bool RsaPublicKey::readPublic(rdr::InStream* in, bool variableE)
{
  if (!RsaKey::readPublic(in, variableE))
    return false;
  // No private numbers follow a public key, so the read ends here. RsaPrivateKey::readPrivate
  // calls the base version instead because it still needs readBits for the field widths.
  readBits = 0;
  return true;
}

bool RsaPublicKey::equals(const RsaPublicKey& other) const
{
  return mbedtls_mpi_cmp_mpi(&impl->ctx.N, &other.impl->ctx.N) == 0 &&
         mbedtls_mpi_cmp_mpi(&impl->ctx.E, &other.impl->ctx.E) == 0;
}

bool RsaPublicKey::hasUsableExponent() const
{
  // 65537 has 17 bits, is odd and passes; 1 fails the last test, 4 the odd test, and so does the
  // zero exponent of an empty key.
  const mbedtls_mpi* e = &impl->ctx.E;
  return mbedtls_mpi_bitlen(e) <= 32 && mbedtls_mpi_get_bit(e, 0) == 1 &&
         mbedtls_mpi_cmp_int(e, 3) >= 0;
}

void RsaPublicKey::encrypt(rdr::OutStream* out, int len, const char* data)
{
  plat::MBuf<unsigned char> block;
  // The block is complete before anything is written, so a failure here puts nothing on the
  // stream.
  impl->encrypt(true, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE, len, data, block);
  writeBlock(out, block);
}

void RsaPublicKey::encryptOaep(rdr::OutStream* out, int len, const char* data, int shaLen)
{
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  plat::MBuf<unsigned char> block;
  impl->encrypt(true, MBEDTLS_RSA_PKCS_V21, shaLen == 256 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_SHA512,
                len, data, block);
  writeBlock(out, block);
}

bool RsaPublicKey::decrypt(rdr::InStream* in, plat::MBuf<unsigned char>& out)
{
  const uint8_t* block = readCipherBlock(in);
  if (!block)
    return false;
  try {
    impl->decrypt(true, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE, block, out);
  } catch (plat::Exception& e) {
    endBlock(in);
    throw RsaException(1, "RSA decrypt error: %s", e.text);
  }
  endBlock(in);
  return true;
}

bool RsaPublicKey::verifyPss(int sigLen, const unsigned char* sig, int dataLen, const char* data,
                             int shaLen, bool anySaltLength)
{
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  int w = static_cast<int>(impl->ctx.len);
  // The library call takes no signature length and reads as many bytes as the modulus has, so the
  // size must be settled first: 256 for a 2048-bit key.
  if (sigLen != w)
    throw RsaException(1, "RSA verify error: bad length %d (should be %d)", sigLen, w);
  unsigned char hash[64];
  Sha sha(shaLen);
  sha.update(dataLen, data);
  sha.final(hash, sizeof(hash));
  mbedtls_md_type_t md = shaLen == 256 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_SHA512;
  impl->setPadding(MBEDTLS_RSA_PKCS_V21, md);
  // A public operation draws no random bytes, so the callback gets no generator. Without
  // anySaltLength the salt must be as long as the digest, 32 bytes for SHA-256.
  int r = mbedtls_rsa_rsassa_pss_verify_ext(
      &impl->ctx, randomCallback, nullptr, MBEDTLS_RSA_PUBLIC, md, shaLen / 8, hash, md,
      anySaltLength ? MBEDTLS_RSA_SALT_LEN_ANY : shaLen / 8, sig);
  impl->clearPadding();
  if (r != 0)
    throw RsaException(1, "RSA verify error: %s", MbedTlsException("", r).text);
  return true;
}

bool RsaPublicKey::verifyPss(rdr::InStream* in, int dataLen, const char* data, int shaLen,
                             bool anySaltLength)
{
  const uint8_t* block = readCipherBlock(in);
  if (!block)
    return false;
  try {
    verifyPss(reader.len, block, dataLen, data, shaLen, anySaltLength);
  } catch (...) {
    // A rejected signature arrives here as an exception, and its block is finished before the
    // exception goes on to the caller.
    endBlock(in);
    throw;
  }
  endBlock(in);
  return true;
}

}  // namespace crypto
