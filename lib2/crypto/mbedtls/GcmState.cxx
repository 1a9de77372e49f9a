/*
 * Saves a live GCM stream state and restores it in two stages. gcmStateOut writes the nonce, the
 * cipher context and the GCM fields; gcmStateIn reads them in the same order into a
 * GcmPendingState and checks them without touching a context, and gcmStateAdopt then replaces
 * nonce and context together. The bytes carry no field names, so a change to the order or width of
 * a field in the writer needs the same change in the reader. gcmStreamKey is the other way to fill
 * a context, from a fresh key.
 */
#include "lib2/crypto/mbedtls/GcmState.h"

#include <mbedtls/platform.h>

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/Assert.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"

namespace crypto {

namespace {

void refuse(const char* what)
{
  throw plat::ExceptionFmt("GCM state: %s", what);
}

// The GCM fields after the cipher context, in the library's order.
void writeGcmFields(rdr::OutStream* os, const mbedtls_gcm_context* gcm)
{
  os->writeBytes(gcm->HL, sizeof(gcm->HL));
  os->writeBytes(gcm->HH, sizeof(gcm->HH));
  os->writeBytes(&gcm->len, sizeof(gcm->len));
  os->writeBytes(&gcm->add_len, sizeof(gcm->add_len));
  os->writeBytes(gcm->base_ectr, sizeof(gcm->base_ectr));
  os->writeBytes(gcm->y, sizeof(gcm->y));
  os->writeBytes(gcm->buf, sizeof(gcm->buf));
}

}  // namespace

void gcmStreamKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv, uint8_t* nonce,
                  mbedtls_gcm_context* gcm, const char* file)
{
  CRYPTO_ASSERT_TEXT(key.length == 16 || key.length == 32,
                     "(key.length() == 16) || (key.length() == 32)", file);
  // gcm must be initialized already, since the library frees the cipher inside it before setting
  // the new one. The size goes in bits: 32 bytes give 256.
  int ret = mbedtls_gcm_setkey(gcm, MBEDTLS_CIPHER_ID_AES, key.data,
                               static_cast<unsigned>(key.length) * 8);
  if (ret)
    throw MbedTlsException("mbedtls_gcm_setkey", ret);
  std::memcpy(nonce, iv, 12);
}

void gcmStateOut(rdr::OutStream* os, const uint8_t* nonce, const mbedtls_gcm_context* gcm)
{
  const mbedtls_cipher_context_t& c = gcm->cipher_ctx;
  // The counts of 16 below, and in the reader and gcmStateAdopt, rely on these array sizes.
  static_assert(sizeof(c.unprocessed_data) == 16 && sizeof(c.iv) == 16, "cipher context");
  os->writeBytes(nonce, 12);
  os->writeU32(static_cast<uint32_t>(c.key_bitlen));
  // MBEDTLS_OPERATION_NONE is -1 and goes out as 0xFF; readS8 on the other side turns it back into
  // -1.
  os->writeU8(static_cast<uint8_t>(c.operation));
  os->writeBytes(c.unprocessed_data, 16);
  os->writeU32(static_cast<uint32_t>(c.unprocessed_len));
  os->writeBytes(c.iv, 16);
  os->writeU32(static_cast<uint32_t>(c.iv_size));
  os->writeU8(c.cipher_ctx ? 1 : 0);
  if (c.cipher_ctx)
    aesScheduleOut(os, static_cast<const mbedtls_aes_context*>(c.cipher_ctx));
  // The description is a pointer into the library's own tables, so only its mode is sent; the
  // reader looks it up again from mode and key size.
  os->writeU8(c.cipher_info ? 1 : 0);
  if (c.cipher_info)
    os->writeU32(static_cast<uint32_t>(c.cipher_info->mode));
  writeGcmFields(os, gcm);
  os->writeU32(static_cast<uint32_t>(gcm->mode));
}

void gcmStateIn(rdr::InStream* is, GcmPendingState* st)
{
  detail::readRaw(is, st->nonce, 12);
  uint32_t keyBits = is->readU32();
  st->operation = is->readS8();
  if (st->operation < MBEDTLS_OPERATION_NONE || st->operation > MBEDTLS_ENCRYPT)
    refuse("unknown cipher operation");
  detail::readRaw(is, st->unprocessed, 16);
  uint32_t unprocessedLen = is->readU32();
  detail::readRaw(is, st->iv, 16);
  uint32_t ivSize = is->readU32();
  // Both count bytes in the 16-byte arrays just read; a full 16 is accepted.
  if (unprocessedLen > 16 || ivSize > 16)
    refuse("partial block or IV longer than a block");
  st->unprocessedLen = unprocessedLen;
  st->ivSize = ivSize;
  st->hasSchedule = is->readU8() != 0;
  if (st->hasSchedule)
    aesScheduleIn(is, &st->schedule);
  bool hasInfo = is->readU8() != 0;
  st->info = nullptr;
  if (hasInfo) {
    uint32_t cipherMode = is->readU32();
    if (cipherMode != MBEDTLS_MODE_ECB)
      refuse("block cipher mode is not ECB");
    int rounds = aesRoundsForKeyBits(static_cast<int>(keyBits));
    if (!rounds)
      refuse("not an AES key size");
    st->info = mbedtls_cipher_info_from_values(MBEDTLS_CIPHER_ID_AES, static_cast<int>(keyBits),
                                               MBEDTLS_MODE_ECB);
    if (!st->info)
      refuse("no such cipher");
    // AES-128 has 10 rounds and AES-256 has 14, so a 256-bit key size with a 10-round schedule is
    // refused. A missing schedule is caught by the next check.
    if (st->hasSchedule && st->schedule.rounds != rounds)
      refuse("key schedule does not match the key size");
  }
  if (hasInfo != st->hasSchedule)
    refuse("block cipher without its description");
  if (!hasInfo && keyBits != 0)
    refuse("key size without a key");
  // Here keyBits is 0 or an AES key size, so the cast loses nothing.
  st->keyBits = static_cast<int>(keyBits);
  detail::readRaw(is, st->hl, sizeof(st->hl));
  detail::readRaw(is, st->hh, sizeof(st->hh));
  detail::readRaw(is, &st->len, sizeof(st->len));
  detail::readRaw(is, &st->addLen, sizeof(st->addLen));
  detail::readRaw(is, st->baseEctr, 16);
  detail::readRaw(is, st->y, 16);
  detail::readRaw(is, st->buf, 16);
  uint32_t mode = is->readU32();
  if (mode != MBEDTLS_GCM_DECRYPT && mode != MBEDTLS_GCM_ENCRYPT)
    refuse("unknown GCM mode");
  st->mode = static_cast<int>(mode);
}

void gcmStateAdopt(const GcmPendingState& st, uint8_t* nonce, mbedtls_gcm_context* gcm)
{
  // Allocated before the old context is released, so running out of memory leaves nonce and gcm
  // unchanged.
  mbedtls_aes_context* aes = nullptr;
  if (st.hasSchedule) {
    // Allocated as the library allocates it, so that its release frees it.
    aes = static_cast<mbedtls_aes_context*>(mbedtls_calloc(1, sizeof(mbedtls_aes_context)));
    if (!aes)
      throw plat::Exception("GCM state: out of memory");
    mbedtls_aes_init(aes);
    aesScheduleAdopt(st.schedule, aes);
  }
  std::memcpy(nonce, st.nonce, 12);
  mbedtls_gcm_free(gcm);
  mbedtls_gcm_init(gcm);
  mbedtls_cipher_context_t& c = gcm->cipher_ctx;
  c.key_bitlen = st.keyBits;
  c.operation = static_cast<mbedtls_operation_t>(st.operation);
  std::memcpy(c.unprocessed_data, st.unprocessed, 16);
  c.unprocessed_len = st.unprocessedLen;
  std::memcpy(c.iv, st.iv, 16);
  c.iv_size = st.ivSize;
  // From here gcm owns aes. The library frees cipher_ctx through cipher_info, so the two must be
  // both set or both null, as gcmStateIn ensures.
  c.cipher_ctx = aes;
  c.cipher_info = st.info;
  std::memcpy(gcm->HL, st.hl, sizeof(gcm->HL));
  std::memcpy(gcm->HH, st.hh, sizeof(gcm->HH));
  gcm->len = st.len;
  gcm->add_len = st.addLen;
  std::memcpy(gcm->base_ectr, st.baseEctr, 16);
  std::memcpy(gcm->y, st.y, 16);
  std::memcpy(gcm->buf, st.buf, 16);
  gcm->mode = st.mode;
}

}  // namespace crypto
