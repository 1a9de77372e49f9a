// The key exchange of the RA4 cipher suites, carried in two messages 23 per
// side. Each side sends a one-time Curve25519 value with its long-term RSA
// public key, then half of a nonce encrypted with RSA-OAEP to the peer's
// key; the Diffie-Hellman result and both halves form the premaster secret,
// so only the holders of both the ephemeral and the RSA private keys can
// derive the session keys.
//
// Written for either side; the side decides which half of the nonce is its
// own and the order of the transcript (the client's items first).

#ifndef LIBS_RFBSEC_CIPHERRA4_H
#define LIBS_RFBSEC_CIPHERRA4_H

#include "lib1/plat/MBuf.h"
#include "lib1/rdr/StateMachine.h"
#include "lib2/crypto/mbedtls/EcKey.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr
namespace rfb {
class MsgWriter;
class SConnection;
}  // namespace rfb

namespace rfbsec {

class CipherRA4 : private crypto::RsaKeyRequestCallback {
public:
  // keyProvider is not owned and must outlive the exchange (or its
  // hand-over); conn may be null outside a connection.
  CipherRA4(int suite, rfb::SConnection* conn, crypto::RsaPrivateKeyGetter* keyProvider,
            bool isServer);
  // Cancels a key request still outstanding; the secrets wipe themselves.
  ~CipherRA4() override;
  CipherRA4(const CipherRA4&) = delete;
  CipherRA4& operator=(const CipherRA4&) = delete;

  // Makes the one-time key and asks for the RSA private key; the first
  // message 23 goes out as soon as the key is there, possibly within this
  // call.
  void start(rfb::MsgWriter* writer);
  // Handles one message 23 of the peer from is: false while more of it is
  // needed (call again with the same message), true once handled.
  bool runState(rfb::MsgWriter* writer, rdr::InStream* is);
  bool finished() const { return !sm.getState(); }

  // Only once finished: [u16 32][shared secret][client half][server half];
  // the exchange's own copies are wiped.
  void getPremaster(plat::MBuf<unsigned char>& out);
  // Moves the transcript out.
  void takeTranscript(plat::MBuf<unsigned char>& out);

  // The hand-over carries only the peer's identity: [u16 n][peer key].
  void serialize(rdr::OutStream& os);
  void unserialize(rdr::InStream& is);

  int halfNonceLength() const;
  int requiredRsaBits() const;

  rdr::StateMachine<CipherRA4> sm;
  int suite;
  rfb::SConnection* conn;
  // Null once the key has arrived, or after a hand-over.
  crypto::RsaPrivateKeyGetter* keyProvider;
  bool isServer;
  rfb::MsgWriter* writer;
  rdr::InStream* is;
  crypto::RsaPublicKey remotePublicKey;
  crypto::RsaPublicKey localPublicKey;
  // The peer's RSA key in the fixed form: its identity.
  plat::MBuf<unsigned char> peerKeyData;
  // The peer's Curve25519 value as received, for the transcript.
  plat::MBuf<unsigned char> peerEcData;
  crypto::RsaPrivateKey localPrivateKey;
  crypto::EcKey ephemeralKey;
  // Client half, then server half.
  plat::MBuf<unsigned char> nonce;
  plat::MBuf<unsigned char> sharedSecret;
  plat::MBuf<unsigned char> transcript;

private:
  void keyReady(crypto::RsaPrivateKey& key) override;
  void sendKeys();
  bool readPeerKeys();
  void sendHalfNonce();
  bool readHalfNonce();
  unsigned char* ownHalf();
  unsigned char* peerHalf();
};

}  // namespace rfbsec

#endif
