/*
 * Fetches a key and an IV for each direction from the cipher core and installs them in that
 * direction's stream. The first call creates the stream; later calls change the keys of the
 * existing one.
 */
#include "libs/rfbsec/CipherAesGcm.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/CipherSuites.h"

namespace rfbsec {

namespace {

const int ivLength = 12;

}  // namespace

CipherAesGcm::CipherAesGcm(int suite, rfb::SConnection* conn, bool isServer)
  : CipherAesGcmBase(conn, isServer), keyBytes(rfb::cipherSuiteKeyBits(suite) / 8)
{
}

CipherAesGcm::~CipherAesGcm() {}

void CipherAesGcm::setOutgoingKeys(rfb::CipherCore& core)
{
  // Ends the message in progress before the key changes beneath it.
  if (aos)
    aos->flushMessage();
  else
    createOutStream();
  plat::MBuf<unsigned char> key;
  uint8_t iv[ivLength];
  // Key and IV come from one request: a 256-bit suite asks for 32 + 12 = 44 bytes.
  keyingMaterial(core, false, keyBytes + ivLength, key, keyBytes, iv, ivLength);
  aos->setKey(key, iv);
}

void CipherAesGcm::setIncomingKeys(rfb::CipherCore& core)
{
  if (!ais)
    createInStream();
  plat::MBuf<unsigned char> key;
  uint8_t iv[ivLength];
  keyingMaterial(core, true, keyBytes + ivLength, key, keyBytes, iv, ivLength);
  ais->setKey(key, iv);
}

void CipherAesGcm::serialize(rdr::OutStream& os)
{
  // Both directions must have their streams before the state can be handed over.
  PLAT_ASSERT(ais.get() && aos.get());
  ais->serializeOut(&os);
  aos->serializeOut(&os);
}

void CipherAesGcm::unserialize(rdr::InStream& is)
{
  createInStream();
  ais->serializeIn(&is);
  createOutStream();
  aos->serializeIn(&is);
}

}  // namespace rfbsec
