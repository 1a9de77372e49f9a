/*
 * Runs an RA2 security type as a chain of states, each naming the next through setState. The key
 * exchange comes first and moves the connection onto the encrypted streams; keyExchangeDone then
 * authenticates, afterAuthentication adds a second nonce exchange for some types, and finish ends
 * the type. The derived class stores the current state and steps it.
 */
#include "libs/rfbsec/SSecTypeRA2Base.h"

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SecTypes.h"

namespace rfbsec {

namespace {

// The family is an array ended by 0; a null array holds no type.
bool inFamily(const char* family, int type)
{
  for (const int* m = rfb::secTypeFamily(family); m && *m; m++) {
    if (*m == type)
      return true;
  }
  return false;
}

}  // namespace

SSecTypeRA2Base::SSecTypeRA2Base(int type_, rfb::SConnection* conn_,
                                 crypto::RsaPrivateKeyGetter* keyProvider,
                                 rfb::SecVerifier* secVerifier)
  : rfb::SSecType(type_, conn_), ra2(type_, conn_, keyProvider, secVerifier), plainIn(nullptr),
    plainOut(nullptr), curIn(conn_->is), curOut(conn_->os)
{
}

SSecTypeRA2Base::~SSecTypeRA2Base() {}

rfb::ByteRange SSecTypeRA2Base::peerPublicKey()
{
  return rfb::ByteRange{ra2.remoteKeyData.length(), ra2.remoteKeyData.data()};
}

bool SSecTypeRA2Base::processMsg()
{
  // One call goes through as many states as it can; when runState returns false the type is not
  // done and a later call carries on.
  while (!isDone() && runState()) {
  }
  return isDone();
}

bool SSecTypeRA2Base::runKeyExchange()
{
  if (!ra2.processMsg())
    return false;
  // The plain streams are kept so that finish can put them back for a type that does not stay
  // encrypted.
  plainIn = curIn;
  plainOut = curOut;
  curIn = ra2.ais.get();
  curOut = ra2.aos.get();
  conn->is = curIn;
  conn->inStreamChanged();
  conn->os = curOut;
  conn->outStreamChanged();
  return setState(&SSecTypeRA2Base::keyExchangeDone);
}

void SSecTypeRA2Base::deferFailure(const rfb::ConnClose& failure)
{
  // Kept as a plain close whatever its class: its text, type name and
  // flags are what the handshake passes on.
  pendingFailure.reset(new rfb::ConnClose(failure));
}

bool SSecTypeRA2Base::afterAuthentication()
{
  // A deferred login failure does not shorten this path: the nonces are still exchanged before
  // finish throws it.
  if (inFamily("RA2r", type) || inFamily("SSOr", type))
    return setState(&SSecTypeRA2Base::sendRekeyNonce);
  return setState(&SSecTypeRA2Base::finish);
}

bool SSecTypeRA2Base::sendRekeyNonce()
{
  ra2.generateNonce();
  curOut->writeBytes(ra2.localNonce.data, ra2.keyBytes);
  // Without the flush the nonce could stay in the buffer while the server waits for the client's.
  curOut->flush();
  return setState(&SSecTypeRA2Base::readRekeyNonce);
}

bool SSecTypeRA2Base::readRekeyNonce()
{
  plat::MBuf<unsigned char> nonce(true);
  nonce.resize(ra2.keyBytes);
  // The stream may return a pointer to its own memory instead of filling nonce, and only then is a
  // copy needed.
  const uint8_t* p = curIn->readBytes(nonce.data, ra2.keyBytes);
  if (p != nonce.data)
    plat::memCopy(nonce.data, p, static_cast<size_t>(ra2.keyBytes));
  ra2.deriveKeys(nonce);
  return setState(&SSecTypeRA2Base::finish);
}

bool SSecTypeRA2Base::finish()
{
  // The plain streams return before a deferred failure is thrown, so what is sent about it is in
  // clear for these types and encrypted for the others.
  if (!isEncrypted()) {
    conn->is = plainIn;
    conn->inStreamChanged();
    conn->os = plainOut;
    conn->outStreamChanged();
  }
  // The state is cleared and the type marked done before the throw, so no step can run again
  // afterwards.
  setState(nullptr);
  setDone();
  if (pendingFailure)
    throw rfb::ConnClose(*pendingFailure);
  return true;
}

void SSecTypeRA2Base::serialize(rdr::OutStream& out)
{
  if (isEncrypted())
    ra2.saveStreams(out);
}

void SSecTypeRA2Base::unserialize(rdr::InStream& in)
{
  plainIn = conn->is;
  plainOut = conn->os;
  // Nothing was saved for such a type, so nothing may be read; otherwise the restored streams are
  // set on top of the connection's present ones.
  if (!isEncrypted())
    return;
  ra2.restoreStreams(in, plainIn, plainOut);
  conn->is = ra2.ais.get();
  conn->inStreamChanged();
  conn->os = ra2.aos.get();
  conn->outStreamChanged();
}

}  // namespace rfbsec
