/*
 * Moves a connection from its plain streams to AES-GCM record streams laid over them, and back.
 * createInStream and createOutStream build on the saved plain stream and install the result
 * through useInStream or useOutStream, which notify the connection. forget undoes this at
 * destruction. keyingMaterial cuts the cipher core's output into what a subclass needs to key a
 * stream, and verifyDone lets message handling resume.
 */
#include "libs/rfbsec/CipherAesGcmBase.h"

#include <cstring>

#include "lib1/plat/MBuf.h"
#include "libs/rfb/CipherCore.h"
#include "libs/rfb/SConnection.h"

namespace rfbsec {

CipherAesGcmBase::CipherAesGcmBase(rfb::SConnection* conn_, bool isServer_)
  : plainIn(conn_->is), plainOut(conn_->os), isServer(isServer_), conn(conn_)
{
}

// A connection that outlives its layer must not keep pointers to streams
// that are about to go.
CipherAesGcmBase::~CipherAesGcmBase()
{
  // Must happen in the body, while ais and aos still own their streams: members are destroyed
  // after it, and forget compares their addresses with the connection's.
  forget(ais.get(), nullptr);
  forget(nullptr, aos.get());
}

void CipherAesGcmBase::forget(rdr::InStream* in, rdr::OutStream* out)
{
  // The comparison leaves alone a stream that something else has since put on the connection. A
  // null argument skips its direction.
  if (in && conn->is == in)
    conn->is = plainIn;
  if (out && conn->os == out)
    conn->os = plainOut;
}

void CipherAesGcmBase::createInStream()
{
  ais.reset(new crypto::AesGcmInStream(plainIn, inBufSize));
  useInStream(ais.get());
}

void CipherAesGcmBase::createOutStream()
{
  aos.reset(new crypto::AesGcmOutStream(plainOut, maxMessage));
  useOutStream(aos.get());
}

void CipherAesGcmBase::useInStream(crypto::TaggedInStream* in)
{
  in->cb = this;
  conn->is = in;
  conn->inStreamChanged();
}

void CipherAesGcmBase::useOutStream(rdr::OutStream* out)
{
  conn->os = out;
  conn->outStreamChanged();
}

void CipherAesGcmBase::keyingMaterial(rfb::CipherCore& core, bool incoming, int length,
                                      plat::MBuf<unsigned char>& key, int keyLength,
                                      uint8_t* rest, int restLength)
{
  plat::MBuf<unsigned char> material;
  core.getKeyingMaterial(material, length, incoming);
  key.wipe = true;
  key.assignConcat(keyLength, material.data);
  // keyLength + restLength must not exceed length. With 80, 16 and 12, bytes 0 to 15 are the key,
  // 16 to 27 go to rest and the other 52 are unused.
  memcpy(rest, material.data + keyLength, restLength);
}

void CipherAesGcmBase::verifyDone(crypto::TaggedInStream*)
{
  conn->suspendMsgs(false);
}

}  // namespace rfbsec
