/*
 * Computes SHA digests with the mbedTLS software contexts and can move a half-finished computation
 * through a stream. digestBits, fixed at construction, selects the context in every switch, so the
 * same union member is used throughout an object's life. The constructor leaves the object ready
 * for update; final closes the computation, and reset opens the next one. The two serialize
 * methods mirror each other field by field and must be changed together.
 */
#include "lib2/crypto/mbedtls/Sha.h"

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace crypto {

// One object uses a single member, picked by digestBits; 224 shares the SHA-256 context and 384
// the SHA-512 one. Clearing or wiping the union by its size covers whichever member is in use.
union Sha::Context {
  mbedtls_sha1_context sha1;
  mbedtls_sha256_context sha256;
  mbedtls_sha512_context sha512;
};

namespace {

// The stream's bytes into dst, whether they lie in its window or not.
void readInto(rdr::InStream* in, void* dst, int n)
{
  const uint8_t* p = in->readBytes(dst, n);
  if (p != dst)
    std::memcpy(dst, p, n);
}

}  // namespace

// The assertion texts name a fixed site: they are part of what the process
// reports when it aborts.
Sha::Sha(int digestBits) : digestBits(digestBits), ctx(nullptr)
{
  PLAT_ASSERT_AT(digestBits == 160 || digestBits == 224 || digestBits == 256 ||
                     digestBits == 384 || digestBits == 512,
                 "lib2/crypto/mbedtls/Sha", 27);
  ctx = new Context;
  // Zeroing the block takes the place of the library's init calls; reset then loads the starting
  // values.
  std::memset(ctx, 0, sizeof(*ctx));
  reset();
}

Sha::~Sha()
{
  // The context can still hold message bytes waiting for a full block, so it is wiped before the
  // memory is given back.
  plat::wipe(ctx, sizeof(*ctx));
  delete ctx;
}

// The _ret forms cannot fail for these software implementations; their
// results are not consulted.
void Sha::reset()
{
  switch (digestBits) {
  case 160:
    mbedtls_sha1_starts_ret(&ctx->sha1);
    break;
  case 224:
  case 256:
    // The second argument picks the shorter variant, which has other starting values and sets the
    // flag that the finish call consults.
    mbedtls_sha256_starts_ret(&ctx->sha256, digestBits == 224);
    break;
  default:
    mbedtls_sha512_starts_ret(&ctx->sha512, digestBits == 384);
    break;
  }
}

void Sha::update(int len, const char* data)
{
  // A negative length would turn into a huge size_t in the library calls.
  if (len <= 0)
    return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  switch (digestBits) {
  case 160:
    mbedtls_sha1_update_ret(&ctx->sha1, p, len);
    break;
  case 224:
  case 256:
    mbedtls_sha256_update_ret(&ctx->sha256, p, len);
    break;
  default:
    mbedtls_sha512_update_ret(&ctx->sha512, p, len);
    break;
  }
}

void Sha::final(void* out, int bufSize)
{
  PLAT_ASSERT_AT(bufSize >= digestBits/8, "lib2/crypto/mbedtls/Sha", 60);
  // A state read from another process may carry the other variant's flag;
  // the caller still gets exactly digestBits/8 bytes and no more.
  unsigned char digest[64];
  // Matters when the state carries the shorter variant's flag: a 256-bit object then gets 28 bytes
  // from the library, and the last four of its 32 are these zeros. In the opposite case the
  // library writes 32 bytes and the copy below takes 28.
  std::memset(digest, 0, sizeof(digest));
  switch (digestBits) {
  case 160:
    mbedtls_sha1_finish_ret(&ctx->sha1, digest);
    break;
  case 224:
  case 256:
    mbedtls_sha256_finish_ret(&ctx->sha256, digest);
    break;
  default:
    mbedtls_sha512_finish_ret(&ctx->sha512, digest);
    break;
  }
  std::memcpy(out, digest, digestBits / 8);
  plat::wipe(digest, sizeof(digest));
}

// Sizes add up as total, state, buffer and flag: 8+20+64 for SHA-1, 8+32+64+1 for SHA-256 and
// 16+64+128+1 for SHA-512. No digest size is written, so the reader cannot notice a mismatch.
void Sha::serializeOut(rdr::OutStream* out) const
{
  switch (digestBits) {
  case 160:
    out->writeBytes(ctx->sha1.total, sizeof(ctx->sha1.total));
    out->writeBytes(ctx->sha1.state, sizeof(ctx->sha1.state));
    out->writeBytes(ctx->sha1.buffer, sizeof(ctx->sha1.buffer));
    break;
  case 224:
  case 256:
    out->writeBytes(ctx->sha256.total, sizeof(ctx->sha256.total));
    out->writeBytes(ctx->sha256.state, sizeof(ctx->sha256.state));
    out->writeBytes(ctx->sha256.buffer, sizeof(ctx->sha256.buffer));
    out->writeU8(static_cast<uint8_t>(ctx->sha256.is224 & 0xff));
    break;
  default:
    out->writeBytes(ctx->sha512.total, sizeof(ctx->sha512.total));
    out->writeBytes(ctx->sha512.state, sizeof(ctx->sha512.state));
    out->writeBytes(ctx->sha512.buffer, sizeof(ctx->sha512.buffer));
    out->writeU8(static_cast<uint8_t>(ctx->sha512.is384 & 0xff));
    break;
  }
}

void Sha::serializeIn(rdr::InStream* in)
{
  switch (digestBits) {
  case 160:
    readInto(in, ctx->sha1.total, sizeof(ctx->sha1.total));
    readInto(in, ctx->sha1.state, sizeof(ctx->sha1.state));
    readInto(in, ctx->sha1.buffer, sizeof(ctx->sha1.buffer));
    break;
  case 224:
  case 256:
    // total is needed for more than the final padding: its low bits tell how full buffer is. After
    // 70 bytes of SHA-256 input, 6 bytes wait there.
    readInto(in, ctx->sha256.total, sizeof(ctx->sha256.total));
    readInto(in, ctx->sha256.state, sizeof(ctx->sha256.state));
    readInto(in, ctx->sha256.buffer, sizeof(ctx->sha256.buffer));
    ctx->sha256.is224 = in->readU8();
    break;
  default:
    readInto(in, ctx->sha512.total, sizeof(ctx->sha512.total));
    readInto(in, ctx->sha512.state, sizeof(ctx->sha512.state));
    readInto(in, ctx->sha512.buffer, sizeof(ctx->sha512.buffer));
    ctx->sha512.is384 = in->readU8();
    break;
  }
}

}  // namespace crypto
