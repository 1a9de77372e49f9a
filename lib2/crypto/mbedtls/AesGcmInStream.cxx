/*
 * Decrypts AES-GCM messages as their ciphertext arrives and checks the tag at the end. For each
 * message startMessage begins the GCM operation, decryptData feeds it the ciphertext gathered in
 * cipherBuf, and checkTag finishes it; all three share gcm, so they have to run in that order.
 */
#include "lib2/crypto/mbedtls/AesGcmInStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/mbedtls/GcmState.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/mbedtls/AesGcmInStream";

}  // namespace

AesGcmInStream::AesGcmInStream(rdr::InStream* in, int bufSize)
    : TaggedInStream(in, 16, false, bufSize, 0), nonce(), gcm()
{
  mbedtls_gcm_init(&gcm);
}

AesGcmInStream::~AesGcmInStream()
{
  mbedtls_gcm_free(&gcm);
}

void AesGcmInStream::setKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv)
{
  PLAT_ASSERT_AT(!inMsg, thisFile, __LINE__);
  gcmStreamKey(key, iv, nonce, &gcm, thisFile);
}

void AesGcmInStream::startMessage(const uint8_t* header, int len)
{
  int ret = mbedtls_gcm_starts(&gcm, MBEDTLS_GCM_DECRYPT, nonce, 12, header,
                               static_cast<size_t>(len));
  if (ret)
    throw MbedTlsException("mbedtls_gcm_starts", ret);
  // gcm has taken in this message's IV, so nonce can already move on to the next one.
  detail::incrementLittleEndian(nonce, 12);
}

// Decrypts up to the last whole block received, or to the end of the message
// once it is complete; everything before the chunk's block was done before.
void AesGcmInStream::decryptData(uint8_t* data, int len)
{
  // With 20 bytes already there, 10 more give start 16 and stop 16, so nothing is done; 5 more
  // give stop 32 and one block is decrypted, or stop 35 and 19 bytes if they end the message.
  int chunkStart = static_cast<int>(data - cipherBuf);
  int chunkEnd = chunkStart + len;
  int start = chunkStart & ~15;
  int stop = remaining == 0 ? chunkEnd : (chunkEnd & ~15);
  if (stop == start)
    return;
  // The plaintext is put past end, outside the window readers see, because its tag is still
  // unchecked.
  int ret = mbedtls_gcm_update(&gcm, static_cast<size_t>(stop - start), cipherBuf + start,
                               buf + (end - buf) + received);
  if (ret)
    throw MbedTlsException("mbedtls_gcm_update", ret);
  received += stop - start;
}

bool AesGcmInStream::checkTag(const uint8_t* tag)
{
  uint8_t expected[16];
  int ret = mbedtls_gcm_finish(&gcm, expected, 16);
  if (ret)
    throw MbedTlsException("mbedtls_gcm_finish", ret);
  bool equal = plat::memEqualConstTime(expected, tag, 16);
  // Wiped before the throw below, so the computed tag does not stay on the stack after a mismatch.
  plat::wipe(expected, sizeof(expected));
  if (!equal)
    throw plat::Exception("AES authentication failure");
  return true;
}

void AesGcmInStream::serializeOut(rdr::OutStream* os)
{
  TaggedInStream::serializeOut(os);
  gcmStateOut(os, nonce, &gcm);
}

void AesGcmInStream::serializeIn(rdr::InStream* is)
{
  detail::Wiped<GcmPendingState> own;
  readStates(
      is,
      [&](const PendingState& base) {
        // Only whole blocks of a message in progress are decrypted, all of
        // it once its data is complete.
        int decrypted = base.remaining == 0 ? base.cipherReceived : (base.cipherReceived & ~15);
        // With 35 ciphertext bytes in and more to come, received must be 32, or the next plaintext
        // would land in the wrong place.
        if (base.received != decrypted)
          throw plat::Exception("TaggedInStream: invalid state: received and ciphertext counts");
        gcmStateIn(is, &own.value);
      },
      [&] { gcmStateAdopt(own.value, nonce, &gcm); });
}

}  // namespace crypto
