/*
 * Moves RSA private keys to and from streams and uses them to decrypt and sign, with the numbers
 * held in the mbedTLS context behind impl. Reading and writing share one field order and the two
 * width helpers, so they have to change together. The decryptions take a block with
 * readCipherBlock, pass it to impl->decrypt and call endBlock on success and failure alike. Key
 * generation is only started here; impl carries it out while generateCb marks it as running.
 */
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"

#include <mbedtls/md.h>

#include "lib1/plat/Exception.h"
#include "lib1/plat/ParameterAlias.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/mbedtls/Sha.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaException.h"

namespace crypto {

plat::IntParameter rsaModulusBits("RsaModulusBits",
                                  "Total number of bits to use when generating public and "
                                  "private keys",
                                  2048, true, nullptr, 512, 8192);

namespace {

plat::ParameterAlias rsaModulusBitsAlias("RSA_Modulus_Bits", &rsaModulusBits, nullptr);

mbedtls_md_type_t shaType(int shaLen)
{
  // With other sizes stopped here, the second arm of the choice below can only mean 512.
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  return shaLen == 256 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_SHA512;
}

// Widths from the bit count: full and half.
int fullWidth(int bits)
{
  return (bits + 7) / 8;
}

int halfWidth(int bits)
{
  // Halves the bits rounding up, then rounds up to bytes: 2048 bits give 1024 and so 128 bytes,
  // 1025 bits give 513 and so 65 bytes, where the full width is 129.
  return ((bits + 1) / 2 + 7) / 8;
}

}  // namespace

RsaPrivateKey& RsaPrivateKey::operator=(const RsaPrivateKey& other)
{
  if (this == &other)
    return *this;
  int r = mbedtls_rsa_copy(&impl->ctx, &other.impl->ctx);
  if (r != 0)
    throw MbedTlsException("rsa_copy", r);
  // Only the library context is taken over. generateCb stays as it was, so a running generation
  // still belongs to the object that started it.
  return *this;
}

bool RsaPrivateKey::readPrivate(rdr::InStream* in)
{
  if (!readPublic(in, false))
    return false;
  // -1 is the no-key marker, after which no private numbers follow. Otherwise readBits is the
  // modulus size that fixes both widths, and it is reset only after the last field, so an early
  // false leaves it standing.
  if (readBits != -1) {
    mbedtls_rsa_context& c = impl->ctx;
    int w = fullWidth(readBits), h = halfWidth(readBits);
    if (!bigNumReadF(in, &c.D, w, reader))
      return false;
    for (mbedtls_mpi* x : {&c.P, &c.Q, &c.DP, &c.DQ, &c.QP}) {
      if (!bigNumReadF(in, x, h, reader))
        return false;
    }
  }
  readBits = 0;
  return true;
}

void RsaPrivateKey::writePrivate(rdr::OutStream* out) const
{
  writePublic(out, false);
  // For an empty key the public part written above is already the whole form.
  int b = bits();
  if (b == 0)
    return;
  const mbedtls_rsa_context& c = impl->ctx;
  bigNumWriteF(out, &c.D, fullWidth(b));
  for (const mbedtls_mpi* x : {&c.P, &c.Q, &c.DP, &c.DQ, &c.QP})
    bigNumWriteF(out, x, halfWidth(b));
}

void RsaPrivateKey::copyPublicKey(RsaPublicKey& out) const
{
  out.clear();
  // The byte length is a field of its own in the context and does not follow from copying N, yet
  // the operations size their blocks by it. D and the primes are left out.
  out.impl->ctx.len = impl->ctx.len;
  int r = mbedtls_mpi_copy(&out.impl->ctx.N, &impl->ctx.N);
  if (r == 0)
    r = mbedtls_mpi_copy(&out.impl->ctx.E, &impl->ctx.E);
  if (r != 0)
    throw MbedTlsException("mpi_copy", r);
}

void RsaPrivateKey::check() const
{
  int r = mbedtls_rsa_check_privkey(&impl->ctx);
  if (r != 0)
    throw RsaException(1, "RSA key invalid: %s", MbedTlsException("", r).text);
}

bool RsaPrivateKey::decrypt(rdr::InStream* in, plat::MBuf<unsigned char>& out, int expectedLen)
{
  const uint8_t* block = readCipherBlock(in);
  if (!block)
    return false;
  try {
    bool replace = false;
    try {
      impl->decrypt(false, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE, block, out);
    } catch (MbedTlsException& e) {
      // Only a padding failure is masked, and only if the caller named a length; other library
      // errors are thrown.
      if (expectedLen < 0 || e.code != MBEDTLS_ERR_RSA_INVALID_PADDING)
        throw RsaException(1, "RSA decrypt error: %s", e.text);
      rsaKeyLog.debug("Ignoring RSA decrypt error (PKCS#1 v1.5 padding: %s)", e.text);
      replace = true;
    }
    // With expectedLen 16, a well-padded message of 20 bytes is replaced by 16 random ones; with a
    // negative expectedLen it is returned as it is.
    if (!replace && expectedLen >= 0 && out.length != expectedLen) {
      rsaKeyLog.debug("Ignoring RSA decrypt length mismatch");
      replace = true;
    }
    if (replace) {
      // expectedLen cannot be negative here, since both places that set replace require at least
      // 0. The resize also discards whatever length the decryption left in out.
      out.resize(expectedLen);
      RandomStream rs;
      rs.fill(out.data, expectedLen);
    }
  } catch (...) {
    endBlock(in);
    throw;
  }
  endBlock(in);
  return true;
}

bool RsaPrivateKey::decryptOaep(rdr::InStream* in, plat::MBuf<unsigned char>& out, int shaLen)
{
  // Done before the stream is touched, so an unsupported size aborts without taking a block.
  mbedtls_md_type_t md = shaType(shaLen);
  const uint8_t* block = readCipherBlock(in);
  if (!block)
    return false;
  try {
    impl->decrypt(false, MBEDTLS_RSA_PKCS_V21, md, block, out);
  } catch (plat::Exception& e) {
    endBlock(in);
    throw RsaException(1, "RSA decrypt error: %s", e.text);
  }
  endBlock(in);
  return true;
}

void RsaPrivateKey::signPss(rdr::OutStream* out, int len, const char* data, int shaLen)
{
  mbedtls_md_type_t md = shaType(shaLen);
  unsigned char hash[64];
  Sha sha(shaLen);
  sha.update(len, data);
  sha.final(hash, sizeof(hash));
  plat::MBuf<unsigned char> sig;
  // The library writes a signature of exactly the modulus length, so the buffer must have that
  // size beforehand.
  sig.resize(static_cast<int>(impl->ctx.len));
  int r;
  {
    RandomStream rs;
    // The hash set here is the one the library uses for MGF1. The padding is cleared again before
    // r is looked at, so a failed signature leaves no scheme behind either.
    impl->setPadding(MBEDTLS_RSA_PKCS_V21, md);
    r = mbedtls_rsa_rsassa_pss_sign(&impl->ctx, randomCallback, &rs, MBEDTLS_RSA_PRIVATE, md,
                                    shaLen / 8, hash, sig.data);
    impl->clearPadding();
  }
  if (r != 0)
    throw RsaException(1, "RSA signature error: %s", MbedTlsException("", r).text);
  out->writeU16(static_cast<uint16_t>(sig.length));
  out->writeBytes(sig.data, sig.length);
}

void RsaPrivateKey::generate(RsaKeyRequestCallback* cb, bool async)
{
  rsaKeyLog.info("Generating RSA private key");
  PLAT_ASSERT(!generateCb && cb);
  // Must be set before the start: without async the key is finished, and the callback needed,
  // inside startGeneration.
  generateCb = cb;
  impl->startGeneration(rsaModulusBits.getInt(), 65537, this, async);
}

}  // namespace crypto
