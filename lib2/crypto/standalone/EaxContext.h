// AES in EAX mode (Bellare, Rogaway and Wagner), streaming, over the AES
// block function of mbedTLS.
//
// OMAC1 (CMAC) runs over the tweak blocks [0] (nonce), [1] (header) and [2]
// (ciphertext); CTR mode starts at N' = OMAC0(nonce) and increments the whole
// counter block as a big-endian number; tag = N' ^ H' ^ C'. Header, data and
// keystream positions carry over between calls, so a message fed in pieces
// of any size gives the same ciphertext and tag as one fed at once.
//
// The context is a plain structure because the stream hand-over writes it
// field by field.

#ifndef LIB2_CRYPTO_STANDALONE_EAXCONTEXT_H
#define LIB2_CRYPTO_STANDALONE_EAXCONTEXT_H

#include <mbedtls/aes.h>

#include <cstdint>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/mbedtls/aesMbedTlsSerialize.h"

namespace rdr {
class InStream;
class OutStream;
}

namespace crypto {

struct EaxContext {
  uint8_t ctrBlock[16];
  uint8_t keystream[16];
  // Running OMAC blocks: the last cipher output with the bytes of the
  // current block XORed in; a position of 16 means the block is complete and
  // is encrypted only when another byte follows (it may be the last).
  uint8_t headerMac[16];
  uint8_t dataMac[16];
  uint8_t nonceMac[16];
  uint8_t padFull[16];
  uint8_t padPartial[16];
  mbedtls_aes_context aes;
  uint64_t headerPos;
  uint64_t keystreamPos;
  uint64_t dataPos;
};

// keyLen in bytes: 16, 24 or 32.
void eaxInit(const uint8_t* key, int keyLen, EaxContext* ctx);
void eaxNonce(const uint8_t* nonce, int len, EaxContext* ctx);
void eaxHeader(const uint8_t* data, int len, EaxContext* ctx);
void eaxMacData(const uint8_t* data, int len, EaxContext* ctx);
void eaxCtr(uint8_t* data, int len, EaxContext* ctx);
void eaxEncrypt(uint8_t* data, int len, EaxContext* ctx);
void eaxDecrypt(uint8_t* data, int len, EaxContext* ctx);
// Finishes both OMACs; once per message. len at most 16.
void eaxTag(uint8_t* tag, int len, EaxContext* ctx);
void eaxEncryptAll(const uint8_t* nonce, int nonceLen, const uint8_t* header, int headerLen,
                   uint8_t* msg, int msgLen, uint8_t* tag, int tagLen, EaxContext* ctx);
// 0 when the tag is right, 1 otherwise; the comparison takes the same time
// whatever the bytes.
int eaxDecryptAll(const uint8_t* nonce, int nonceLen, const uint8_t* header, int headerLen,
                  uint8_t* msg, int msgLen, const uint8_t* tag, int tagLen, EaxContext* ctx);
void eaxClear(EaxContext* ctx);

// One block under a temporary key schedule, wiped afterwards.
void aesEncryptBlock(const uint8_t* key, int keyLen, const uint8_t* in, uint8_t* out);

// Keys a stream: a 16- or 32-byte key, and its message counter from
// counter_ (16 bytes, or none for zero). The assertions name the stream's
// file.
void eaxStreamKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>& counter_,
                  uint8_t* counter, EaxContext* ctx, const char* file);

// The hand-over form shared by both stream directions: the message
// counter, the seven blocks, the key schedule and the three positions.
void eaxStateOut(rdr::OutStream* os, const uint8_t* counter, const EaxContext* ctx);

struct EaxPendingState {
  uint8_t counter[16];
  uint8_t blocks[7 * 16];
  AesSchedule schedule;
  uint64_t headerPos;
  uint64_t keystreamPos;
  uint64_t dataPos;
};
// Reads and checks a state: AES-128 or AES-256 rounds, positions within one
// block.
void eaxStateIn(rdr::InStream* is, EaxPendingState* pending);
void eaxStateAdopt(const EaxPendingState& pending, uint8_t* counter, EaxContext* ctx);

}  // namespace crypto

#endif
