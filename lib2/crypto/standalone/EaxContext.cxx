/*
 * Encrypts or decrypts messages in place with AES in counter mode and computes a tag over nonce,
 * header and ciphertext. After eaxInit a context serves one message after another: eaxNonce resets
 * the per-message state, header and data follow in pieces of any size, and eaxTag closes the
 * message. The pads and the key schedule stay the same from message to message. For a hand-over
 * the context is written out whole; reading it back is split into a checked parse and a plain copy
 * into the live context.
 */
#include "lib2/crypto/standalone/EaxContext.h"

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/Assert.h"
#include "lib2/crypto/detail/StateIo.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/standalone/EaxContext";

void encryptBlock(EaxContext* ctx, const uint8_t* in, uint8_t* out)
{
  int ret = mbedtls_aes_crypt_ecb(&ctx->aes, MBEDTLS_AES_ENCRYPT, in, out);
  PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
}

void xorBlock(uint8_t* dst, const uint8_t* src)
{
  // Going through memcpy lets both blocks lie at any address, such as the middle of a message,
  // without alignment trouble.
  uint64_t a[2], b[2];
  std::memcpy(a, dst, 16);
  std::memcpy(b, src, 16);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(dst, a, 16);
}

// Multiplication by x in GF(2^128), blocks read big-endian.
void timesX(const uint8_t* in, uint8_t* out)
{
  // The top bit is lost in the shift, so it is saved first and folded back into the last byte: 80
  // 00 .. 00 becomes 00 .. 00 87.
  uint8_t carry = in[0] >> 7;
  for (int i = 0; i < 15; i++)
    out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
  out[15] = static_cast<uint8_t>(in[15] << 1);
  if (carry)
    out[15] ^= 0x87;
}

void tweak(uint8_t* block, uint8_t t)
{
  std::memset(block, 0, 16);
  block[15] = t;
}

void omacAbsorb(EaxContext* ctx, uint8_t* mac, uint64_t* pos, const uint8_t* data, int len)
{
  while (len > 0) {
    // A full block waits here until more data arrives, because omacFinish must treat the last
    // block differently. From position 16, 20 bytes encrypt the waiting block, XOR in 16 bytes,
    // encrypt again and XOR in 4, which leaves position 4. A length of zero or less changes
    // nothing.
    if (*pos == 16) {
      encryptBlock(ctx, mac, mac);
      *pos = 0;
    }
    if (*pos == 0 && len >= 16) {
      xorBlock(mac, data);
      *pos = 16;
      data += 16;
      len -= 16;
      continue;
    }
    while (len > 0 && *pos < 16) {
      mac[*pos] ^= *data++;
      ++*pos;
      len--;
    }
  }
}

void omacFinish(EaxContext* ctx, uint8_t* mac, uint64_t pos)
{
  // A complete last block and a padded one get different masks, so a short message and the same
  // message with its padding written out do not share a MAC. With no input at all the position is
  // still 16 and the tweak block itself is the last block.
  if (pos == 16) {
    xorBlock(mac, ctx->padFull);
  } else {
    mac[pos] ^= 0x80;
    xorBlock(mac, ctx->padPartial);
  }
  encryptBlock(ctx, mac, mac);
}

void incrementBigEndian(uint8_t* block)
{
  for (int i = 15; i >= 0; i--) {
    // The carry moves on only from a byte that wrapped to zero: .. 00 ff becomes .. 01 00.
    if (++block[i] != 0)
      break;
  }
}

}  // namespace

void eaxInit(const uint8_t* key, int keyLen, EaxContext* ctx)
{
  plat::wipe(ctx, sizeof(*ctx));
  mbedtls_aes_init(&ctx->aes);
  int ret = mbedtls_aes_setkey_enc(&ctx->aes, key, static_cast<unsigned>(keyLen) * 8);
  PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
  uint8_t l[16] = {};
  // Encrypts the zero block over itself. Doubling the result once gives padFull, doubling it twice
  // gives padPartial.
  encryptBlock(ctx, l, l);
  timesX(l, ctx->padFull);
  timesX(ctx->padFull, ctx->padPartial);
  plat::wipe(l, sizeof(l));
}

void eaxNonce(const uint8_t* nonce, int len, EaxContext* ctx)
{
  tweak(ctx->headerMac, 1);
  tweak(ctx->dataMac, 2);
  // For the two MACs, 16 means that the tweak block is complete and waiting; for the keystream it
  // means that nothing is left, so the first data byte makes a fresh block.
  ctx->headerPos = ctx->keystreamPos = ctx->dataPos = 16;
  uint64_t pos = 16;
  tweak(ctx->nonceMac, 0);
  omacAbsorb(ctx, ctx->nonceMac, &pos, nonce, len);
  omacFinish(ctx, ctx->nonceMac, pos);
  // The counter block is a copy because eaxCtr advances it, while eaxTag still needs nonceMac
  // unchanged.
  std::memcpy(ctx->ctrBlock, ctx->nonceMac, 16);
}

void eaxHeader(const uint8_t* data, int len, EaxContext* ctx)
{
  omacAbsorb(ctx, ctx->headerMac, &ctx->headerPos, data, len);
}

void eaxMacData(const uint8_t* data, int len, EaxContext* ctx)
{
  omacAbsorb(ctx, ctx->dataMac, &ctx->dataPos, data, len);
}

void eaxCtr(uint8_t* data, int len, EaxContext* ctx)
{
  while (len > 0) {
    // Unused keystream survives between calls: after a 5-byte call the position is 5, and the next
    // call goes on with byte 5 of the same block.
    if (ctx->keystreamPos == 16) {
      encryptBlock(ctx, ctx->ctrBlock, ctx->keystream);
      incrementBigEndian(ctx->ctrBlock);
      ctx->keystreamPos = 0;
      if (len >= 16) {
        xorBlock(data, ctx->keystream);
        ctx->keystreamPos = 16;
        data += 16;
        len -= 16;
        continue;
      }
    }
    while (len > 0 && ctx->keystreamPos < 16) {
      *data++ ^= ctx->keystream[ctx->keystreamPos++];
      len--;
    }
  }
}

void eaxEncrypt(uint8_t* data, int len, EaxContext* ctx)
{
  // The MAC covers ciphertext, so it must run after the encryption here and before the decryption
  // in eaxDecrypt, as both overwrite data.
  eaxCtr(data, len, ctx);
  eaxMacData(data, len, ctx);
}

void eaxDecrypt(uint8_t* data, int len, EaxContext* ctx)
{
  eaxMacData(data, len, ctx);
  eaxCtr(data, len, ctx);
}

void eaxTag(uint8_t* tag, int len, EaxContext* ctx)
{
  // A len below 16 gives the leading bytes of the full tag; above 16 the loop would run past the
  // MAC blocks.
  PLAT_ASSERT_AT(len >= 0 && len <= 16, thisFile, __LINE__);
  omacFinish(ctx, ctx->headerMac, ctx->headerPos);
  omacFinish(ctx, ctx->dataMac, ctx->dataPos);
  for (int i = 0; i < len; i++)
    tag[i] = ctx->dataMac[i] ^ ctx->nonceMac[i] ^ ctx->headerMac[i];
}

void eaxEncryptAll(const uint8_t* nonce, int nonceLen, const uint8_t* header, int headerLen,
                   uint8_t* msg, int msgLen, uint8_t* tag, int tagLen, EaxContext* ctx)
{
  eaxNonce(nonce, nonceLen, ctx);
  eaxHeader(header, headerLen, ctx);
  eaxEncrypt(msg, msgLen, ctx);
  eaxTag(tag, tagLen, ctx);
}

int eaxDecryptAll(const uint8_t* nonce, int nonceLen, const uint8_t* header, int headerLen,
                  uint8_t* msg, int msgLen, const uint8_t* tag, int tagLen, EaxContext* ctx)
{
  eaxNonce(nonce, nonceLen, ctx);
  eaxHeader(header, headerLen, ctx);
  // The plaintext has replaced the ciphertext in msg before the tag is compared, so on a result of
  // 1 the caller must discard msg.
  eaxDecrypt(msg, msgLen, ctx);
  uint8_t expected[16];
  eaxTag(expected, tagLen, ctx);
  uint8_t diff = 0;
  for (int i = 0; i < tagLen; i++)
    diff |= static_cast<uint8_t>(expected[i] ^ tag[i]);
  plat::wipe(expected, sizeof(expected));
  return diff ? 1 : 0;
}

void eaxClear(EaxContext* ctx)
{
  mbedtls_aes_free(&ctx->aes);
  plat::wipe(ctx, sizeof(*ctx));
}

void aesEncryptBlock(const uint8_t* key, int keyLen, const uint8_t* in, uint8_t* out)
{
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  int ret = mbedtls_aes_setkey_enc(&aes, key, static_cast<unsigned>(keyLen) * 8);
  if (!ret)
    ret = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, in, out);
  mbedtls_aes_free(&aes);
  plat::wipe(&aes, sizeof(aes));
  // Asserted last, so that the key schedule is already freed and wiped when the call failed.
  PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
}

void eaxStreamKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>& counter_,
                  uint8_t* counter, EaxContext* ctx, const char* file)
{
  CRYPTO_ASSERT_TEXT(key.length == 16 || key.length == 32,
                     "(key.length() == 16) || (key.length() == 32)", file);
  CRYPTO_ASSERT_TEXT(counter_.length <= 0 || counter_.length == 16,
                     "!counter_ || counter_.length() == 16", file);
  eaxInit(key.data, key.length, ctx);
  if (counter_.length > 0)
    std::memcpy(counter, counter_.data, 16);
  else
    std::memset(counter, 0, 16);
}

void eaxStateOut(rdr::OutStream* os, const uint8_t* counter, const EaxContext* ctx)
{
  // The order is fixed by the readers: eaxStateIn takes the seven blocks as one run of 112 bytes,
  // and eaxStateAdopt picks them out by index, nonceMac for instance as block 4 at offset 64.
  os->writeBytes(counter, 16);
  os->writeBytes(ctx->ctrBlock, 16);
  os->writeBytes(ctx->keystream, 16);
  os->writeBytes(ctx->headerMac, 16);
  os->writeBytes(ctx->dataMac, 16);
  os->writeBytes(ctx->nonceMac, 16);
  os->writeBytes(ctx->padFull, 16);
  os->writeBytes(ctx->padPartial, 16);
  aesScheduleOut(os, &ctx->aes);
  detail::writeU64(os, ctx->headerPos);
  detail::writeU64(os, ctx->keystreamPos);
  detail::writeU64(os, ctx->dataPos);
}

void eaxStateIn(rdr::InStream* is, EaxPendingState* st)
{
  detail::readRaw(is, st->counter, 16);
  detail::readRaw(is, st->blocks, sizeof(st->blocks));
  aesScheduleIn(is, &st->schedule);
  // 10 rounds belong to a 16-byte key and 14 to a 32-byte key, the two sizes eaxStreamKey accepts.
  if (st->schedule.rounds != 10 && st->schedule.rounds != 14)
    throw plat::Exception("EAX state: not an AES-128 or AES-256 key schedule");
  st->headerPos = detail::readU64(is);
  st->keystreamPos = detail::readU64(is);
  st->dataPos = detail::readU64(is);
  // The positions index 16-byte arrays later on; 16 itself is valid and marks a finished block.
  if (st->headerPos > 16 || st->keystreamPos > 16 || st->dataPos > 16)
    throw plat::Exception("EAX state: block position out of range");
}

// Checks nothing itself, so st must have come through eaxStateIn.
void eaxStateAdopt(const EaxPendingState& st, uint8_t* counter, EaxContext* ctx)
{
  std::memcpy(counter, st.counter, 16);
  uint8_t* blocks[7] = {ctx->ctrBlock, ctx->keystream, ctx->headerMac, ctx->dataMac,
                        ctx->nonceMac, ctx->padFull,   ctx->padPartial};
  for (int i = 0; i < 7; i++)
    std::memcpy(blocks[i], st.blocks + 16 * i, 16);
  aesScheduleAdopt(st.schedule, &ctx->aes);
  ctx->headerPos = st.headerPos;
  ctx->keystreamPos = st.keystreamPos;
  ctx->dataPos = st.dataPos;
}

}  // namespace crypto
