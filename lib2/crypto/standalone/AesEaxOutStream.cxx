/*
 * Encrypts an outgoing stream message by message, in place in the buffer inherited from
 * TaggedOutStream. One context and one 16-byte counter live as long as the stream; setKey loads
 * both, and sealing a message uses up one counter value. The two serialize methods carry the base
 * class state, the counter and the context together, so that writing can go on elsewhere. A
 * separate function encrypts a single buffer under a context of its own.
 */
#include "lib2/crypto/standalone/AesEaxOutStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib2/crypto/detail/Assert.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/standalone/EaxContext.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/standalone/AesEaxOutStream";

}  // namespace

AesEaxOutStream::AesEaxOutStream(rdr::OutStream* out, const plat::MBuf<unsigned char>& key,
                                 int maxItemSize)
    : TaggedOutStream(out, 16, maxItemSize), counter(), ctx(new EaxContext())
{
  if (key.length > 0)
    setKey(key, plat::MBuf<unsigned char>());
}

AesEaxOutStream::~AesEaxOutStream()
{
  eaxClear(ctx);
  delete ctx;
}

void AesEaxOutStream::setKey(const plat::MBuf<unsigned char>& key,
                             const plat::MBuf<unsigned char>& counter_)
{
  PLAT_ASSERT_AT(!plainLen(), thisFile, __LINE__);
  eaxStreamKey(key, counter_, counter, ctx, thisFile);
}

bool AesEaxOutStream::sealMessage()
{
  // The nonce is taken before the increment, so the first message after setKey uses the counter
  // exactly as given.
  eaxNonce(counter, 16, ctx);
  detail::incrementLittleEndian(counter, 16);
  eaxHeader(buf, 2, ctx);
  eaxEncrypt(buf + 2, plainLen(), ctx);
  eaxTag(ptr, 16, ctx);
  return true;
}

void AesEaxOutStream::serializeOut(rdr::OutStream* os)
{
  TaggedOutStream::serializeOut(os);
  eaxStateOut(os, counter, ctx);
}

void AesEaxOutStream::serializeIn(rdr::InStream* is)
{
  // The state is read and checked in a temporary, so an exception from eaxStateIn leaves counter
  // and ctx as they were.
  detail::Wiped<EaxPendingState> own;
  readStates(
      is, [&] { eaxStateIn(is, &own.value); }, [&] { eaxStateAdopt(own.value, counter, ctx); });
}

plat::MBuf<unsigned char> eaxEncryptMessage(const plat::MBuf<unsigned char>& key,
                                            const plat::MBuf<unsigned char>& plaintext)
{
  CRYPTO_ASSERT_TEXT(key.length == 16, "key.length() == 16", thisFile);
  int len = plaintext.length > 0 ? plaintext.length : 0;
  plat::MBuf<unsigned char> out;
  out.resize(16 + len);
  if (len)
    std::memcpy(out.data + 16, plaintext.data, static_cast<size_t>(len));
  EaxContext ctx;
  eaxInit(key.data, key.length, &ctx);
  // Encrypts in place behind the space kept for the tag: 5 bytes of plaintext give 21 bytes of
  // output.
  eaxEncryptAll(nullptr, 0, nullptr, 0, out.data + 16, len, out.data, 16, &ctx);
  eaxClear(&ctx);
  return out;
}

}  // namespace crypto
