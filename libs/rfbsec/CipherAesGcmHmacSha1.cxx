/*
 * Gives each direction the record stream that fits the level the cipher core has in force, and
 * keys it. A set-keys call cuts the keying material for level 1 or 2, creates the matching stream
 * if the direction lacks it, then installs the key. The directions are independent, so one may be
 * encrypted while the other is only authenticated. serialize writes the kind ahead of each
 * stream's state, so that unserialize can build the right stream before filling it.
 */
#include "libs/rfbsec/CipherAesGcmHmacSha1.h"

#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/CipherCore.h"

namespace rfbsec {

namespace {

// Both levels ask for the same 80 bytes: AES-GCM uses the first 16 + 12 = 28, HMAC uses 64 + 16,
// which is all of them.
const int materialLength = 80;
const int aesKeyLength = 16;
const int ivLength = 12;
// The block size of SHA-1, and the 16-byte counter that follows the key.
const int hmacKeyLength = 64;
const int counterLength = 16;
const int sha1Bits = 160;

}  // namespace

CipherAesGcmHmacSha1::CipherAesGcmHmacSha1(rfb::SConnection* conn, bool isServer)
  : CipherAesGcmBase(conn, isServer)
{
}

CipherAesGcmHmacSha1::~CipherAesGcmHmacSha1()
{
  // The base destructor knows only ais and aos, and the HMAC streams are already gone when it
  // runs, so the connection has to be led away from them here.
  forget(hmacIn.get(), hmacOut.get());
}

crypto::TaggedInStream* CipherAesGcmHmacSha1::is() const
{
  if (ais)
    return ais.get();
  return hmacIn.get();
}

crypto::TaggedOutStream* CipherAesGcmHmacSha1::os() const
{
  if (aos)
    return aos.get();
  return hmacOut.get();
}

void CipherAesGcmHmacSha1::createAesGcmInStream()
{
  // The connection moves to the new stream before hmacIn is freed; the reverse order would leave
  // it pointing at a deleted stream. The other three create methods keep the same order.
  createInStream();
  hmacIn.reset();
}

void CipherAesGcmHmacSha1::createAesGcmOutStream()
{
  createOutStream();
  hmacOut.reset();
}

void CipherAesGcmHmacSha1::createHmacInStream()
{
  hmacIn.reset(new crypto::HmacShaInStream(plainIn, sha1Bits, inBufSize));
  useInStream(hmacIn.get());
  ais.reset();
}

void CipherAesGcmHmacSha1::createHmacOutStream()
{
  hmacOut.reset(new crypto::HmacShaOutStream(plainOut, sha1Bits, maxMessage));
  useOutStream(hmacOut.get());
  aos.reset();
}

void CipherAesGcmHmacSha1::setOutgoingKeys(rfb::CipherCore& core)
{
  // Pending bytes must leave under the key they were written for, since the code below rekeys this
  // stream or replaces it. Before the first keys there is no stream to flush.
  if (crypto::TaggedOutStream* current = os())
    current->flushMessage();
  plat::MBuf<unsigned char> key;
  if (core.outgoingLevel == 1) {
    uint8_t iv[ivLength];
    keyingMaterial(core, false, materialLength, key, aesKeyLength, iv, ivLength);
    // At an unchanged level the existing stream is rekeyed in place. After a spell at level 2 aos
    // is null, so a fresh stream is made.
    if (!aos)
      createAesGcmOutStream();
    aos->setKey(key, iv);
  } else if (core.outgoingLevel == 2) {
    uint8_t counter[counterLength];
    keyingMaterial(core, false, materialLength, key, hmacKeyLength, counter, counterLength);
    if (!hmacOut)
      createHmacOutStream();
    hmacOut->setKey(key, counter);
  }
}

void CipherAesGcmHmacSha1::setIncomingKeys(rfb::CipherCore& core)
{
  plat::MBuf<unsigned char> key;
  if (core.incomingLevel == 1) {
    uint8_t iv[ivLength];
    keyingMaterial(core, true, materialLength, key, aesKeyLength, iv, ivLength);
    if (!ais)
      createAesGcmInStream();
    ais->setKey(key, iv);
  } else if (core.incomingLevel == 2) {
    uint8_t counter[counterLength];
    keyingMaterial(core, true, materialLength, key, hmacKeyLength, counter, counterLength);
    if (!hmacIn)
      createHmacInStream();
    hmacIn->setKey(key, counter);
  }
}

void CipherAesGcmHmacSha1::serialize(rdr::OutStream& out)
{
  PLAT_ASSERT(is() && os());
  out.writeU8(ais ? kindAesGcm : kindHmacSha1);
  is()->serializeOut(&out);
  out.writeU8(aos ? kindAesGcm : kindHmacSha1);
  os()->serializeOut(&out);
}

void CipherAesGcmHmacSha1::unserialize(rdr::InStream& in)
{
  if (in.readU8() == kindAesGcm)
    createAesGcmInStream();
  else
    createHmacInStream();
  // The create call has freed any stream of the other kind, so is() yields the one just made and
  // the state lands there.
  is()->serializeIn(&in);
  if (in.readU8() == kindAesGcm)
    createAesGcmOutStream();
  else
    createHmacOutStream();
  os()->serializeIn(&in);
}

}  // namespace rfbsec
