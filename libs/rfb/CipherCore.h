// The part of every RFB 5 cipher that does not depend on the suite's key
// exchange or record layer: the key schedule, the key-change messages (type
// 22) with their digests, and a state form that lets a connection continue
// encrypted in another process.
//
// One class serves both sides; the side decides the order of the nonces
// (the client's always first) and which labels are the core's own.

#ifndef LIBS_RFB_CIPHERCORE_H
#define LIBS_RFB_CIPHERCORE_H

#include <cstdint>

#include "lib1/plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class CipherCoreCallback;

class CipherCore {
public:
  static constexpr int nonceLength = 32;
  static constexpr int masterLength = 48;
  static constexpr int sessionIdLength = 32;
  static constexpr int digestLength = 32;
  static constexpr int stateLength = 236;

  CipherCore(int suite, bool isServer, CipherCoreCallback* callback);
  CipherCore(const CipherCore&) = delete;
  CipherCore& operator=(const CipherCore&) = delete;

  // The shared secret from the suite's key exchange and its transcript,
  // which is appended to the negotiation transcript.
  void establish(int premasterLen, const unsigned char* premaster, int transcriptLen,
                 const unsigned char* exchangeTranscript);
  // nonce may be null (then nonceLen is ignored).
  void startEncryption(int nonceLen, const unsigned char* nonce);
  void changeOutgoingLevel(int level);
  void initiateKeyRenegotiation();
  // Reads the rest of a message 22 whose type has been read; true for an
  // encryption change. Afterwards digestExpected tells whether new incoming
  // keys and a digest message must follow.
  bool processMsg(rdr::InStream& in);
  // Reads a whole digest body and checks it; the peer key only names the
  // peer in the log.
  void verifyDigest(rdr::InStream& in, int peerKeyLength, const unsigned char* peerKey);
  // Leaves the core unchanged.
  void getKeyingMaterial(plat::MBuf<unsigned char>& out, int length, bool incoming) const;

  // Only after the initial phase.
  void serialize(rdr::OutStream& os) const;
  // The form comes from outside the process: nothing changes unless all of
  // it is valid.
  void unserialize(rdr::InStream& is);

  bool inKeyNegotiation() const { return inKeyNegotiation_; }

  int suite;
  int hashBits;
  bool isServer;
  CipherCoreCallback* callback;
  plat::MBuf<unsigned char> localNonce;
  plat::MBuf<unsigned char> peerNonce;
  plat::MBuf<unsigned char> incomingNonce;
  bool initialCookies;
  bool digestExpected;
  plat::MBuf<unsigned char> incomingMaster;
  plat::MBuf<unsigned char> outgoingMaster;
  int incomingLevel;
  int outgoingLevel;
  uint32_t incomingCounter;
  uint32_t outgoingCounter;
  plat::MBuf<unsigned char> transcript;
  plat::MBuf<unsigned char> sessionId;

private:
  // A peer's key change is awaited; read through inKeyNegotiation().
  bool inKeyNegotiation_;

  // The two nonces with the client's first; ownNonce is this side's.
  void nonceBlock(unsigned char* out, const plat::MBuf<unsigned char>& ownNonce) const;
  void derive(plat::MBuf<unsigned char>& dest, int length, int saltLen, const char* salt,
              bool incoming, const plat::MBuf<unsigned char>& secret, bool withSessionId) const;
  void renewMaster(bool incoming);
  void digest(unsigned char* out, bool own) const;
  void makeDigest(unsigned char* out) const;
  void sendSetKeysNegotiate(int nonceLen, const unsigned char* nonce, bool keysChanged);
  void sendDigest(const unsigned char* digest, bool flush);
};

}  // namespace rfb

#endif
