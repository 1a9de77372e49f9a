/*
 * Runs the RA2 exchange as a state machine: read the peer's public key, decrypt its nonce, compare
 * the confirmation hash and, if there is an approver, wait for its answer. Two callbacks cut
 * across these steps: keyReady delivers the private key and sends the local public key, and
 * verified ends the wait. The local nonce goes out once both keys are known, from whichever of
 * readRemotePublicKey and keyReady comes second. After the nonces are exchanged, traffic passes
 * through ais and aos, and a hand-over saves and restores these two alone.
 */
#include "libs/rfbsec/SecTypeRA2.h"

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"
#include "lib2/crypto/mbedtls/Sha.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfb/SecVerifier.h"

namespace rfbsec {

namespace {

plat::LogWriter vlog("SecTypeRA2");

const plat::MBuf<unsigned char> noKey(true);

}  // namespace

SecTypeRA2::SecTypeRA2(int type, rfb::SConnection* conn_,
                       crypto::RsaPrivateKeyGetter* keyProvider_, rfb::SecVerifier* secVerifier_)
  : sm(&SecTypeRA2::readRemotePublicKey), conn(conn_), is(conn_->is), os(conn_->os),
    secVerifier(secVerifier_), keyProvider(keyProvider_), keyBytes(0), localNonce(true),
    localKeyData(256), remoteKeyData(256), keyRequested(false)
{
  int keyBits = rfb::secTypeKeyBits(type);
  PLAT_ASSERT(keyBits == 128 || keyBits == 256);
  keyBytes = keyBits / 8;
}

SecTypeRA2::~SecTypeRA2()
{
  // An answered request has already set keyProvider to null; an open one must be cancelled, or the
  // provider could call keyReady on a destroyed object.
  if (keyRequested && keyProvider)
    keyProvider->cancelRequest(this);
  localNonce.clear();
}

bool SecTypeRA2::processMsg()
{
  while (sm.getState()) {
    if (!sm.step(this, is))
      break;
  }
  // The state decides, not the last step's result: awaitVerification returns false even if
  // verified was called within it and ended the exchange.
  return !sm.getState();
}

bool SecTypeRA2::remoteKeyKnown() const
{
  return sm.getState() != &SecTypeRA2::readRemotePublicKey && remotePublicKey.bits() != 0;
}

bool SecTypeRA2::readRemotePublicKey()
{
  // This step runs again when the peer's key arrives in pieces; keyRequested keeps it to one
  // request.
  if (keyProvider && !keyRequested) {
    keyRequested = true;
    keyProvider->getKey(this, true);
  }
  if (!remotePublicKey.readPublic(is, false))
    return false;
  vlog.info("Remote public key has %d bits", remotePublicKey.bits());
  // The no-key marker reads as an empty key.
  if (remotePublicKey.bits() < 512 || !remotePublicKey.hasUsableExponent())
    throw rfb::ProtocolError("illegal key length");
  sm.setState(&SecTypeRA2::readEncryptedNonce);
  // A private key that came before this point left the nonce unsent, because remoteKeyKnown was
  // still false; one that comes later makes keyReady send it.
  if (localPrivateKey.bits())
    sendNonce();
  return true;
}

void SecTypeRA2::keyReady(crypto::RsaPrivateKey& key)
{
  keyProvider = nullptr;
  try {
    localPrivateKey = key;
    vlog.info("Local private key has %d bits", localPrivateKey.bits());
    localPrivateKey.copyPublicKey(localPublicKey);
    PLAT_ASSERT(os);
    localPublicKey.writePublic(os, false);
    if (remoteKeyKnown())
      sendNonce();
    os->flush();
  } catch (plat::Exception& e) {
    // Outside processMsg the connection closes itself with the error.
    if (conn->handleException(e))
      throw;
  }
}

void SecTypeRA2::generateNonce()
{
  localNonce.resize(keyBytes);
  crypto::RandomStream random;
  random.fill(localNonce.data, static_cast<size_t>(keyBytes));
}

void SecTypeRA2::sendNonce()
{
  generateNonce();
  remotePublicKey.encrypt(os, localNonce.length, reinterpret_cast<const char*>(localNonce.data));
  os->flush();
}

bool SecTypeRA2::readEncryptedNonce()
{
  if (!is->check(false, 1))
    return false;
  // The peer needs the local public key to encrypt its nonce, so input that comes before the
  // private key has arrived is out of order.
  if (!localPrivateKey.bits())
    throw rfb::ProtocolError("Public key not yet sent");
  plat::MBuf<unsigned char> remoteNonce(true);
  // A block that does not decrypt to keyBytes bytes yields random bytes
  // here, so that such a peer fails on the confirmation hash like any
  // other peer without the right key.
  if (!localPrivateKey.decrypt(is, remoteNonce, keyBytes))
    return false;
  if (remoteNonce.length != keyBytes)
    plat::failAssertion(plat::AssertionFail("remoteNonce.length() == keyBytes", __FILE__, __LINE__));
  localPrivateKey.clear();

  // Created without a key; deriveKeys needs both streams to exist and sets the real keys before
  // the hash is written.
  ais.reset(new crypto::AesEaxInStream(is, noKey));
  aos.reset(new crypto::AesEaxOutStream(os, noKey));
  deriveKeys(remoteNonce);
  vlog.info("using AES-%d", keyBytes * 8);

  localPublicKey.writePublic(&localKeyData, false);
  remotePublicKey.writePublic(&remoteKeyData, false);
  unsigned char digest[32];
  hash(localKeyData.length(), localKeyData.data(), remoteKeyData.length(), remoteKeyData.data(),
       digest);
  aos->writeBytes(digest, hashBytes());
  aos->flush();
  sm.setState(&SecTypeRA2::checkSessionKey);
  return true;
}

bool SecTypeRA2::checkSessionKey()
{
  unsigned char received[32];
  const uint8_t* got = ais->readBytes(received, hashBytes());
  // readBytes may return a pointer to other memory than received.
  if (got != received)
    plat::memCopy(received, got, static_cast<size_t>(hashBytes()));
  ais->checkpoint();
  // The peer hashed its own key first.
  unsigned char expected[32];
  hash(remoteKeyData.length(), remoteKeyData.data(), localKeyData.length(), localKeyData.data(),
       expected);
  if (!plat::memEqualConstTime(received, expected, static_cast<size_t>(hashBytes())))
    throw rfb::ProtocolError("Session key mismatch");
  // With an approver, processMsg goes straight on to awaitVerification in the same call; without
  // one the exchange is over here.
  sm.setState(secVerifier ? &SecTypeRA2::awaitVerification : nullptr);
  return true;
}

bool SecTypeRA2::awaitVerification()
{
  // No input may reach the connection until the approver has answered.
  conn->suspendMsgs(true);
  secVerifier->verify(conn, this);
  return false;
}

void SecTypeRA2::verified()
{
  conn->suspendMsgs(false);
  // The next processMsg then finds no step left and returns true.
  sm.setState(nullptr);
}

void SecTypeRA2::hash(int lenA, const void* a, int lenB, const void* b, unsigned char* out) const
{
  crypto::Sha sha(keyBytes == 16 ? 160 : 256);
  sha.update(lenA, static_cast<const char*>(a));
  sha.update(lenB, static_cast<const char*>(b));
  sha.final(out, 32);
}

void SecTypeRA2::deriveKeys(const plat::MBuf<unsigned char>& remoteNonce)
{
  PLAT_ASSERT(ais.get() && aos.get());
  unsigned char digest[32];
  plat::MBuf<unsigned char> key(true);
  key.resize(keyBytes);

  // The peer hashes the same nonces in the same order for its out-stream. With 128 bits SHA-1
  // gives 20 bytes, of which the first 16 become the key.
  hash(localNonce.length, localNonce.data, remoteNonce.length, remoteNonce.data, digest);
  plat::memCopy(key.data, digest, static_cast<size_t>(keyBytes));
  ais->setKey(key, noKey);

  // Swapping the nonces gives the other direction its own key.
  hash(remoteNonce.length, remoteNonce.data, localNonce.length, localNonce.data, digest);
  plat::memCopy(key.data, digest, static_cast<size_t>(keyBytes));
  aos->setKey(key, noKey);

  plat::wipe(digest, sizeof(digest));
  localNonce.clear();
}

void SecTypeRA2::saveStreams(rdr::OutStream& out)
{
  // Only the streams travel, not the current step, and restoreStreams takes the exchange as
  // finished.
  PLAT_ASSERT(!sm.getState());
  ais->serializeOut(&out);
  aos->serializeOut(&out);
}

void SecTypeRA2::restoreStreams(rdr::InStream& state, rdr::InStream* in, rdr::OutStream* out)
{
  sm.setState(nullptr);
  ais.reset(new crypto::AesEaxInStream(in, noKey));
  aos.reset(new crypto::AesEaxOutStream(out, noKey));
  ais->serializeIn(&state);
  aos->serializeIn(&state);
}

}  // namespace rfbsec
