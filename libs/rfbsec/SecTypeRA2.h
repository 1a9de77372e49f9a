// The RA2 key exchange, the first part of every RFB 3/4 security type of
// the RA2 and single-sign-on families.
//
// Both ends send the same three messages: the long-term RSA public key in
// its fixed-width form; a fresh nonce of keyBytes bytes encrypted to the
// peer's key (PKCS#1 v1.5); and, inside the new AES-EAX streams, a hash of
// both public keys that proves each side saw the same pair. Each direction
// is keyed with the leading keyBytes bytes of H(receiver's nonce || sender's
// nonce), H being SHA-1 for 128-bit and SHA-256 for 256-bit types.
//
// The private key may arrive at any time (keyReady): messages 1 and 2 go
// out as soon as what they need is there.

#ifndef LIBS_RFBSEC_SECTYPERA2_H
#define LIBS_RFBSEC_SECTYPERA2_H

#include <memory>

#include "lib1/plat/MBuf.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/StateMachine.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "libs/rfb/SecVerifierCallback.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rfb {
class SConnection;
class SecVerifier;
}  // namespace rfb

namespace rfbsec {

class SecTypeRA2 : private rfb::SecVerifierCallback, private crypto::RsaKeyRequestCallback {
public:
  // The type decides the strength (128 or 256 bits; anything else is a
  // fatal assertion). Nothing is sent or requested before processMsg.
  // keyProvider and secVerifier (which may be null) are not owned.
  SecTypeRA2(int type, rfb::SConnection* conn, crypto::RsaPrivateKeyGetter* keyProvider,
             rfb::SecVerifier* secVerifier);
  // Cancels a key request that was never answered.
  ~SecTypeRA2() override;
  SecTypeRA2(const SecTypeRA2&) = delete;
  SecTypeRA2& operator=(const SecTypeRA2&) = delete;

  // Runs the exchange as far as the input allows; true once it has
  // finished (including any approval of the peer).
  bool processMsg();
  // keyBytes fresh random bytes become the local nonce.
  void generateNonce();
  // Keys both streams from the local nonce and remoteNonce, restarting both
  // counters at zero, and wipes the local nonce.
  void deriveKeys(const plat::MBuf<unsigned char>& remoteNonce);
  // The hand-over of both EAX streams: in-stream state, then out-stream.
  void saveStreams(rdr::OutStream& out);
  void restoreStreams(rdr::InStream& state, rdr::InStream* in, rdr::OutStream* out);
  // The length in bytes of the confirmation hash.
  int hashBytes() const { return keyBytes == 16 ? 20 : 32; }

  rdr::StateMachine<SecTypeRA2> sm;
  rfb::SConnection* conn;
  // The connection's plain streams at construction.
  rdr::InStream* is;
  rdr::OutStream* os;
  rfb::SecVerifier* secVerifier;
  // Null once the key has arrived.
  crypto::RsaPrivateKeyGetter* keyProvider;
  int keyBytes;
  crypto::RsaPublicKey localPublicKey;
  crypto::RsaPublicKey remotePublicKey;
  // Cleared as soon as the peer's nonce has been decrypted.
  crypto::RsaPrivateKey localPrivateKey;
  // Wiped as soon as keys have been derived from it.
  plat::MBuf<unsigned char> localNonce;
  // Null until the peer's nonce has been decrypted.
  std::unique_ptr<crypto::AesEaxInStream> ais;
  std::unique_ptr<crypto::AesEaxOutStream> aos;
  // Both public keys in the fixed-width form; the peer's is its identity.
  rdr::MemOutStream localKeyData;
  rdr::MemOutStream remoteKeyData;
  bool keyRequested;

private:
  void verified() override;
  void keyReady(crypto::RsaPrivateKey& key) override;

  bool readRemotePublicKey();
  bool readEncryptedNonce();
  bool checkSessionKey();
  bool awaitVerification();
  void sendNonce();
  // Whether the peer's public key has been read completely.
  bool remoteKeyKnown() const;
  // The first keyBytes bytes of H(a || b) (all of it for digest).
  void hash(int lenA, const void* a, int lenB, const void* b, unsigned char* out) const;
};

}  // namespace rfbsec

#endif
