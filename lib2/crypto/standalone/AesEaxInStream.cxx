/*
 * Decrypts and authenticates a stream of AES-EAX messages for TaggedInStream, and separately
 * decrypts single messages held in memory. A stream message goes through startMessage, decryptData
 * and checkTag in that order, because all three advance the same EaxContext. The counter lives
 * beside the context and is saved and restored with it.
 */
#include "lib2/crypto/standalone/AesEaxInStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/Assert.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/standalone/EaxContext.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/standalone/AesEaxInStream";

}  // namespace

AesEaxInStream::AesEaxInStream(rdr::InStream* in, const plat::MBuf<unsigned char>& key,
                               int bufSize)
    : TaggedInStream(in, 16, true, bufSize, 0), counter(), ctx(new EaxContext())
{
  if (key.length > 0)
    setKey(key, plat::MBuf<unsigned char>());
}

AesEaxInStream::~AesEaxInStream()
{
  eaxClear(ctx);
  delete ctx;
}

void AesEaxInStream::setKey(const plat::MBuf<unsigned char>& key,
                            const plat::MBuf<unsigned char>& counter_)
{
  // A new key or counter in mid-message would leave the tag computed from two different states.
  PLAT_ASSERT_AT(!inMsg, thisFile, __LINE__);
  eaxStreamKey(key, counter_, counter, ctx, thisFile);
}

void AesEaxInStream::startMessage(const uint8_t* header, int len)
{
  // The nonce is taken before the step: after a key with an empty counter, messages use 0, 1, 2
  // and so on, with the lowest byte first. The counter moves on even if the message later fails
  // its tag.
  eaxNonce(counter, 16, ctx);
  detail::incrementLittleEndian(counter, 16);
  eaxHeader(header, len, ctx);
}

void AesEaxInStream::decryptData(uint8_t* data, int len)
{
  eaxDecrypt(data, len, ctx);
}

bool AesEaxInStream::checkTag(const uint8_t* tag)
{
  uint8_t expected[16];
  eaxTag(expected, 16, ctx);
  bool equal = plat::memEqualConstTime(expected, tag, 16);
  // Wiped before the result is acted on, so the throw does not leave the computed tag behind.
  plat::wipe(expected, sizeof(expected));
  if (!equal)
    throw plat::Exception("AES authentication failure");
  return true;
}

void AesEaxInStream::serializeOut(rdr::OutStream* os)
{
  TaggedInStream::serializeOut(os);
  eaxStateOut(os, counter, ctx);
}

void AesEaxInStream::serializeIn(rdr::InStream* is)
{
  detail::Wiped<EaxPendingState> own;
  // The first callback fills only the local copy; counter and ctx change in the second, so a state
  // that fails to read in eaxStateIn leaves them alone.
  readStates(
      is, [&](const PendingState&) { eaxStateIn(is, &own.value); },
      [&] { eaxStateAdopt(own.value, counter, ctx); });
}

plat::MBuf<unsigned char> eaxDecryptMessage(const plat::MBuf<unsigned char>& key,
                                            const plat::MBuf<unsigned char>& data)
{
  // Exactly 16 bytes is a bare tag with an empty plaintext; anything shorter would make the length
  // below negative.
  if (data.length < 16)
    throw plat::Exception("invalid data");
  CRYPTO_ASSERT_TEXT(key.length == 16, "key.length() == 16", thisFile);
  plat::MBuf<unsigned char> plain;
  // Copies the ciphertext behind the tag, 24 bytes of a 40-byte input, and decrypts it in place,
  // leaving data unchanged.
  plain.assignConcat(data.length - 16, data.data + 16);
  EaxContext ctx;
  eaxInit(key.data, key.length, &ctx);
  int bad = eaxDecryptAll(nullptr, 0, nullptr, 0, plain.data, plain.length, data.data, 16, &ctx);
  // Comes before the check so that the key material is cleared on failure too.
  eaxClear(&ctx);
  if (bad)
    throw plat::Exception("AES authentication failure");
  return plain;
}

}  // namespace crypto
