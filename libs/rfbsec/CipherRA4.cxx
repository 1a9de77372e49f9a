/*
 * Runs one side of the exchange as a two-step state machine beside a key request that may finish
 * at any time. start makes the ephemeral key and requests the RSA key; keyReady sends the first
 * message, and readPeerKeys takes the peer's. Whichever of these two comes second calls
 * sendHalfNonce, which needs both sides' RSA keys. readHalfNonce stores the peer's half and ends
 * the machine, after which getPremaster and takeTranscript give out the results.
 */
#include "libs/rfbsec/CipherRA4.h"

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"

namespace rfbsec {

namespace {

plat::LogWriter vlog("CipherRA4");

const int msgTypeKeyExchange = 23;
const int curve25519 = 0;

// A key's size as the wire counts it: whole bytes of modulus.
int roundedBits(int bits)
{
  // 2041 bits fill 256 bytes and count as 2048; 2040 bits fill 255 and stay 2040, short of a
  // 2048-bit minimum.
  return (bits + 7) / 8 * 8;
}

}  // namespace

CipherRA4::CipherRA4(int suite_, rfb::SConnection* conn_,
                     crypto::RsaPrivateKeyGetter* keyProvider_, bool isServer_)
  : sm(&CipherRA4::readPeerKeys), suite(suite_), conn(conn_), keyProvider(keyProvider_),
    isServer(isServer_), writer(nullptr), is(nullptr), peerKeyData(false), peerEcData(false),
    ephemeralKey(curve25519)
{
  nonce.resize(2 * halfNonceLength());
  memset(nonce.data, 0, nonce.length);
}

CipherRA4::~CipherRA4()
{
  // keyReady nulls the pointer, so only an unanswered request is cancelled. Without this the
  // provider could call back into a destroyed object.
  if (keyProvider)
    keyProvider->cancelRequest(this);
}

int CipherRA4::halfNonceLength() const
{
  // 256 MAC bits give halves of 32 bytes in a nonce of 64: the client's at offset 0, the server's
  // at 32.
  return rfb::cipherSuiteMacBits(suite) / 8;
}

int CipherRA4::requiredRsaBits() const
{
  return rfb::cipherSuiteMacBits(suite) == 256 ? 2048 : 1024;
}

unsigned char* CipherRA4::ownHalf()
{
  return nonce.data + (isServer ? halfNonceLength() : 0);
}

unsigned char* CipherRA4::peerHalf()
{
  return nonce.data + (isServer ? 0 : halfNonceLength());
}

void CipherRA4::start(rfb::MsgWriter* writer_)
{
  writer = writer_;
  // Has to precede getKey, which may call keyReady at once, and that writes the ephemeral public
  // value through writer.
  ephemeralKey.generate();
  keyProvider->getKey(this, true);
}

bool CipherRA4::runState(rfb::MsgWriter* writer_, rdr::InStream* is_)
{
  writer = writer_;
  is = is_;
  return sm.step(this, is);
}

void CipherRA4::keyReady(crypto::RsaPrivateKey& key)
{
  keyProvider = nullptr;
  try {
    if (roundedBits(key.bits()) < requiredRsaBits())
      throw plat::Exception(1, "RSA key size of %d bits does not meet the %d bits required for %s",
                            key.bits(), requiredRsaBits(), rfb::cipherSuiteName(suite));
    localPrivateKey = key;
    vlog.info("Local private key has %d bits", localPrivateKey.bits());
    localPrivateKey.copyPublicKey(localPublicKey);
    sendKeys();
    // A size of zero means that the peer's keys have not been read yet; readPeerKeys then sends
    // the half nonce.
    if (remotePublicKey.bits())
      sendHalfNonce();
  } catch (const plat::Exception& e) {
    // From inside the connection's message processing the caller closes;
    // from a key generation finishing later the connection closes here.
    if (!conn || conn->handleException(e))
      throw;
  }
}

void CipherRA4::sendKeys()
{
  rdr::OutStream* os = writer->startMsg(msgTypeKeyExchange);
  ephemeralKey.writePublic(os);
  localPublicKey.writePublic(os, true);
  writer->endMsg(isServer);
}

bool CipherRA4::readPeerKeys()
{
  // When the RSA key below is incomplete, the next call enters here again with the same message. A
  // filled sharedSecret shows that the Curve25519 value has been consumed and must not be read
  // twice.
  if (!sharedSecret.length) {
    crypto::EcKey peer(curve25519);
    peer.readPublic(is, &peerEcData);
    ephemeralKey.deriveSecret(sharedSecret, peer);
  }
  if (!remotePublicKey.readPublic(is, true))
    return false;
  if (roundedBits(remotePublicKey.bits()) < requiredRsaBits() ||
      !remotePublicKey.hasUsableExponent())
    throw rfb::ProtocolError("illegal key size");
  vlog.info("Remote public key has %d bits", remotePublicKey.bits());
  // Without the private key localPublicKey is empty too and the transcript cannot be built, so
  // sending is left to keyReady.
  if (localPrivateKey.bits())
    sendHalfNonce();
  sm.setState(&CipherRA4::readHalfNonce);
  return true;
}

void CipherRA4::sendHalfNonce()
{
  {
    rdr::MemOutStream keyOut;
    remotePublicKey.writePublic(&keyOut, false);
    keyOut.takeBuffer(&peerKeyData);
  }

  rdr::MemOutStream t;
  rdr::MemOutStream ownEc;
  ephemeralKey.writePublic(&ownEc);
  const crypto::RsaPublicKey& clientKey = isServer ? remotePublicKey : localPublicKey;
  const crypto::RsaPublicKey& serverKey = isServer ? localPublicKey : remotePublicKey;
  // Both sides must arrive at identical bytes: client value, server value, client RSA key, server
  // RSA key, whichever of them each side calls its own.
  if (isServer) {
    t.writeBytes(peerEcData.data, peerEcData.length);
    t.writeBytes(ownEc.data(), ownEc.length());
  } else {
    t.writeBytes(ownEc.data(), ownEc.length());
    t.writeBytes(peerEcData.data, peerEcData.length);
  }
  clientKey.writePublic(&t, true);
  serverKey.writePublic(&t, true);
  t.takeBuffer(&transcript);
  transcript.wipe = true;

  // The shared secret is derived and the transcript holds both public values, so neither is needed
  // again. A second call of this method would find them gone.
  ephemeralKey.clear();
  peerEcData.clear();

  crypto::RandomStream rs;
  rs.fill(ownHalf(), halfNonceLength());
  rdr::OutStream* os = writer->startMsg(msgTypeKeyExchange);
  remotePublicKey.encryptOaep(os, halfNonceLength(), reinterpret_cast<const char*>(ownHalf()),
                              rfb::cipherSuiteHashBits(suite));
  writer->endMsg(true);
}

bool CipherRA4::readHalfNonce()
{
  if (is->getPtr() == is->getEnd())
    is->check(true, 1);
  // The peer can encrypt only to a key it has been sent, so a half nonce that arrives before
  // keyReady is out of order.
  if (!localPrivateKey.bits())
    throw rfb::ProtocolError("Public key not yet sent");
  plat::MBuf<unsigned char> half;
  // False leaves keys and state as they are, so the same step can run again with more input.
  if (!localPrivateKey.decryptOaep(is, half, rfb::cipherSuiteHashBits(suite)))
    return false;
  // Both RSA keys were present by now, so sendHalfNonce has already run and nothing further uses
  // them.
  localPrivateKey.clear();
  localPublicKey.clear();
  remotePublicKey.clear();
  if (half.length != halfNonceLength())
    throw rfb::ProtocolError("Remote nonce size incorrect");
  memcpy(peerHalf(), half.data, half.length);
  sm.setState(nullptr);
  return true;
}

void CipherRA4::getPremaster(plat::MBuf<unsigned char>& out)
{
  PLAT_ASSERT(!sm.getState());
  // The high byte is fixed at 0, so the secret must be shorter than 256 bytes. A 32-byte secret
  // with 32-byte halves gives 2 + 32 + 64 = 98 bytes.
  const unsigned char len[2] = {0, static_cast<unsigned char>(sharedSecret.length)};
  out.wipe = true;
  out.assignConcat(2, len, sharedSecret.length, sharedSecret.data, nonce.length, nonce.data);
  nonce.clear();
  sharedSecret.clear();
}

void CipherRA4::takeTranscript(plat::MBuf<unsigned char>& out)
{
  out.clear();
  out.wipe = true;
  out.swap(transcript);
}

void CipherRA4::serialize(rdr::OutStream& os)
{
  PLAT_ASSERT(!sm.getState());
  os.writeU16(static_cast<uint16_t>(peerKeyData.length));
  os.writeBytes(peerKeyData.data, peerKeyData.length);
}

void CipherRA4::unserialize(rdr::InStream& in)
{
  // A restored exchange counts as finished at once, and any request to the provider is dropped. It
  // has the peer's identity but no secrets to derive keys from.
  sm.setState(nullptr);
  if (keyProvider)
    keyProvider->cancelRequest(this);
  keyProvider = nullptr;
  int n = in.readU16();
  peerKeyData.resize(n);
  const uint8_t* p = in.readBytes(peerKeyData.data, n);
  // readBytes may return a pointer to the bytes elsewhere instead of filling the buffer it was
  // given.
  if (p != peerKeyData.data)
    memcpy(peerKeyData.data, p, n);
}

}  // namespace rfbsec
