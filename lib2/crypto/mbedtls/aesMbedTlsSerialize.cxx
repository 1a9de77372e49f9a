/*
 * Passes an expanded AES key between processes, so that the receiver need not have the key itself.
 * aesScheduleOut writes it from a context; aesScheduleIn reads and checks it into a plain struct,
 * and aesScheduleAdopt then installs that in a context, so a refused schedule never reaches one.
 */
#include "lib2/crypto/mbedtls/aesMbedTlsSerialize.h"

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/StateIo.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/mbedtls/aesMbedTlsSerialize";

}  // namespace

void aesScheduleOut(rdr::OutStream* os, const mbedtls_aes_context* ctx)
{
  // The array is written from its start, which is right only if the round keys begin there.
  PLAT_ASSERT_AT(ctx->rk == ctx->buf, thisFile, __LINE__);
  os->writeU32(static_cast<uint32_t>(ctx->nr));
  // The whole array goes out whatever the key size, 272 bytes, although AES-128 fills just 44 of
  // the 68 words.
  os->writeBytes(ctx->buf, sizeof(ctx->buf));
}

void aesScheduleIn(rdr::InStream* is, AesSchedule* schedule)
{
  uint32_t rounds = is->readU32();
  // The largest count accepted, 14, needs 15 round keys of four words, 60 in all.
  if (rounds != 10 && rounds != 12 && rounds != 14)
    throw plat::Exception("AES key schedule: invalid number of rounds");
  schedule->rounds = static_cast<int>(rounds);
  detail::readRaw(is, schedule->roundKeys, sizeof(schedule->roundKeys));
}

void aesScheduleAdopt(const AesSchedule& schedule, mbedtls_aes_context* ctx)
{
  static_assert(sizeof(schedule.roundKeys) == sizeof(ctx->buf), "round-key array");
  ctx->nr = schedule.rounds;
  std::memcpy(ctx->buf, schedule.roundKeys, sizeof(ctx->buf));
  ctx->rk = ctx->buf;
  // The library builds its tables (and probes the processor) in its first
  // key setup; a restored schedule must not be the first thing it sees.
  mbedtls_aes_context scratch;
  mbedtls_aes_init(&scratch);
  uint8_t zeroKey[16] = {};
  int ret = mbedtls_aes_setkey_enc(&scratch, zeroKey, 128);
  mbedtls_aes_free(&scratch);
  PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
}

int aesRoundsForKeyBits(int keyBits)
{
  switch (keyBits) {
  case 128:
    return 10;
  case 192:
    return 12;
  case 256:
    return 14;
  default:
    return 0;
  }
}

}  // namespace crypto
