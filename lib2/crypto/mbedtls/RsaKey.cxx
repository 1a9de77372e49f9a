/*
 * Sends and receives an RSA public key and collects cipher blocks, resuming after a false or null
 * return. readPublic advances through readBits, then N, then E, and skips the parts it already
 * holds. readCipherBlock and the number readers share the one reader, so a block must be finished
 * with endBlock before anything else is read through it.
 */
#include "lib2/crypto/mbedtls/RsaKey.h"

#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/standalone/RsaException.h"

namespace crypto {

RsaKey::RsaKey() : impl(new RsaKeyImpl), readBits(0) {}

RsaKey::~RsaKey()
{
  delete impl;
}

int RsaKey::bits() const
{
  return static_cast<int>(mbedtls_mpi_bitlen(&impl->ctx.N));
}

void RsaKey::clear()
{
  impl->resetContext();
  readBits = 0;
}

void RsaKey::writePublic(rdr::OutStream* out, bool variableE) const
{
  int b = bits();
  if (b == 0) {
    out->writeU32(0xffffffff);
    return;
  }
  int w = (b + 7) / 8;
  out->writeU32(static_cast<uint32_t>(b));
  bigNumWriteF(out, &impl->ctx.N, w);
  if (variableE)
    bigNumWriteV(out, &impl->ctx.E, w, 0);
  else
    bigNumWriteF(out, &impl->ctx.E, w);
}

bool RsaKey::readPublic(rdr::InStream* in, bool variableE)
{
  // readBits stays set after success, so it must be zeroed before another key is read.
  if (readBits == 0) {
    clear();
    if (!byteAvailable(in))
      return false;
    // The count is read whole once its first byte is there.
    readBits = static_cast<int>(in->readU32());
    in->checkpoint();
  }
  if (readBits == -1)
    return true;
  // One unsigned comparison covers both ends: 8192 - 512 = 7680 passes, while 511 - 512 wraps to
  // 4294967295 and is refused.
  if (static_cast<unsigned>(readBits) - 512u > 7680u)
    throw RsaException("Unsupported RSA key length");
  int w = (readBits + 7) / 8;
  if (!bigNumReadF(in, &impl->ctx.N, w, reader))
    return false;
  if (variableE ? !bigNumReadV(in, &impl->ctx.E, reader, w)
                : !bigNumReadF(in, &impl->ctx.E, w, reader))
    return false;
  // Taken from the modulus itself, so it also holds when N is shorter than the announced bit
  // count.
  impl->ctx.len = (mbedtls_mpi_bitlen(&impl->ctx.N) + 7) / 8;
  return true;
}

const uint8_t* RsaKey::readCipherBlock(rdr::InStream* in)
{
  // The length is read only for a new block; a repeated call goes straight on collecting.
  if (reader.idle()) {
    int w = static_cast<int>(impl->ctx.len);
    int len = in->readU16();
    if (len != w)
      throw RsaException(1, "RSA decrypt/check error: bad length %d (should be %d)", len, w);
    reader.start(in, len);
  }
  return reader.collect(in);
}

void RsaKey::endBlock(rdr::InStream* in)
{
  in->checkpoint();
  reader.reset();
}

void RsaKey::assignPublic(const RsaKey& other)
{
  clear();
  int r1 = mbedtls_mpi_copy(&impl->ctx.N, &other.impl->ctx.N);
  int r2 = mbedtls_mpi_copy(&impl->ctx.E, &other.impl->ctx.E);
  PLAT_ASSERT(!r1 && !r2);
  impl->ctx.len = other.impl->ctx.len;
}

}  // namespace crypto
