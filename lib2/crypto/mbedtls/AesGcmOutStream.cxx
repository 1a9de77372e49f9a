/*
 * Seals each pending message with AES-GCM in a single call and keeps the nonce for the next one.
 * The base calls sealMessage with the length bytes already in buf; in a state, the base's items
 * come first and the GCM state after them.
 */
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/mbedtls/GcmState.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/mbedtls/AesGcmOutStream";

}  // namespace

AesGcmOutStream::AesGcmOutStream(rdr::OutStream* out, int maxItemSize)
    : TaggedOutStream(out, 16, maxItemSize), nonce(), gcm()
{
  mbedtls_gcm_init(&gcm);
}

AesGcmOutStream::~AesGcmOutStream()
{
  mbedtls_gcm_free(&gcm);
}

void AesGcmOutStream::setKey(const plat::MBuf<unsigned char>& key, const uint8_t* iv)
{
  // Pending plaintext would otherwise be sealed under the new key.
  PLAT_ASSERT_AT(!plainLen(), thisFile, __LINE__);
  gcmStreamKey(key, iv, nonce, &gcm, thisFile);
}

bool AesGcmOutStream::sealMessage()
{
  size_t len = static_cast<size_t>(plainLen());
  // Input and output are the same buffer, and ptr is just behind the ciphertext, where the tag
  // belongs.
  int ret = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, len, nonce, 12, buf, 2, buf + 2,
                                      buf + 2, 16, ptr);
  if (ret)
    throw MbedTlsException("mbedtls_gcm_crypt_and_tag", ret);
  // GCM must not use a nonce twice under one key, so each sealed message advances it.
  detail::incrementLittleEndian(nonce, 12);
  return true;
}

void AesGcmOutStream::serializeOut(rdr::OutStream* os)
{
  TaggedOutStream::serializeOut(os);
  gcmStateOut(os, nonce, &gcm);
}

void AesGcmOutStream::serializeIn(rdr::InStream* is)
{
  detail::Wiped<GcmPendingState> own;
  readStates(
      is, [&] { gcmStateIn(is, &own.value); }, [&] { gcmStateAdopt(own.value, nonce, &gcm); });
}

}  // namespace crypto
