/*
 * Runs the key schedule and the key-change dialogue of a cipher. establish turns the key
 * exchange's secret into a master secret and a session id; getKeyingMaterial and digest then
 * derive from the master, nonces and counter of one direction. The two directions change
 * separately: outgoing state moves when this side announces a change, incoming state when
 * processMsg reads the peer's announcement. After such an announcement the owner must install the
 * new incoming keys and pass the next message to verifyDigest. In the initial phase,
 * startEncryption must run before verifyDigest, which discards the transcript that both first
 * digests cover.
 */
#include "libs/rfb/CipherCore.h"

#include <cstring>
#include <memory>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Hex.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/standalone/Hkdf.h"
#include "lib2/crypto/standalone/KeyId.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/ProtocolError.h"

namespace rfb {

namespace {

plat::LogWriter vlog("CipherCore");

const int msgTypeKeyChange = 22;
const int subtypeSetKeysNegotiate = 0;
const int subtypeEncryptionChange = 1;
const int subtypeDigest = 2;

// A label followed by a big-endian counter, as the salts of keying material
// and digests are built.
struct CountedSalt {
  CountedSalt(const char* label, uint32_t counter)
  {
    length = static_cast<int>(strlen(label));
    memcpy(bytes, label, length);
    // The most significant byte goes first: counter 258 is appended as 0, 0, 1, 2.
    bytes[length++] = static_cast<char>(counter >> 24);
    bytes[length++] = static_cast<char>(counter >> 16);
    bytes[length++] = static_cast<char>(counter >> 8);
    bytes[length++] = static_cast<char>(counter);
  }
  // The longest label used here has 23 characters, which makes 27 bytes with the counter. No
  // terminator is stored, so length must accompany the bytes.
  char bytes[32];
  int length;
};

// Relies on cipherSuiteLevelName putting its failure texts in brackets. Suite 0x0204 passes levels
// 1 and 2, suite 0x0202 only level 1.
bool levelDefined(int suite, int level)
{
  return level >= 1 && level <= 255 && cipherSuiteLevelName(suite, level)[0] != '[';
}

// readBytes may leave the bytes in the stream's window instead of dst.
void readInto(rdr::InStream& in, unsigned char* dst, int n)
{
  const uint8_t* p = in.readBytes(dst, n);
  if (p != dst)
    memcpy(dst, p, n);
}

void sized(plat::MBuf<unsigned char>& buf, int n)
{
  buf.resize(n);
  memset(buf.data, 0, n);
}

}  // namespace

CipherCore::CipherCore(int suite_, bool isServer_, CipherCoreCallback* callback_)
  : suite(suite_), hashBits(cipherSuiteHashBits(suite_)), isServer(isServer_),
    callback(callback_), initialCookies(true), digestExpected(false),
    incomingLevel(1), outgoingLevel(1), incomingCounter(0), outgoingCounter(0),
    inKeyNegotiation_(true)
{
  // The nonces get their full length at once, because nonceBlock asserts it and processMsg reads
  // as many bytes as peerNonce holds.
  sized(localNonce, nonceLength);
  sized(peerNonce, nonceLength);
  sized(incomingNonce, nonceLength);
}

// A server puts peerNonce first and a client puts ownNonce first, so both ends feed the same 64
// bytes into a derivation.
void CipherCore::nonceBlock(unsigned char* out, const plat::MBuf<unsigned char>& ownNonce) const
{
  const plat::MBuf<unsigned char>& client = isServer ? peerNonce : ownNonce;
  const plat::MBuf<unsigned char>& server = isServer ? ownNonce : peerNonce;
  PLAT_ASSERT(client.length == nonceLength && server.length == nonceLength);
  memcpy(out, client.data, nonceLength);
  memcpy(out + nonceLength, server.data, nonceLength);
}

// The context given to HKDF is the 64 bytes of nonces, followed by the 32 bytes of session id when
// asked for, so 64 or 96 bytes in all.
void CipherCore::derive(plat::MBuf<unsigned char>& dest, int length, int saltLen,
                        const char* salt, bool incoming, const plat::MBuf<unsigned char>& secret,
                        bool withSessionId) const
{
  plat::MBuf<unsigned char> info;
  info.resize(2 * nonceLength + (withSessionId ? sessionIdLength : 0));
  // During a renegotiation localNonce is already the new one while the peer still writes with keys
  // made from the old one. incomingNonce keeps the old value until the peer announces its change.
  nonceBlock(info.data, incoming ? incomingNonce : localNonce);
  if (withSessionId) {
    PLAT_ASSERT(sessionId.length == sessionIdLength);
    memcpy(info.data + 2 * nonceLength, sessionId.data, sessionIdLength);
  }
  plat::MBuf<unsigned char> out =
      crypto::hkdf(hashBits, length, saltLen, salt, secret.length,
                   reinterpret_cast<const char*>(secret.data), info.length,
                   reinterpret_cast<const char*>(info.data));
  // The old secret is wiped as the new one takes its place.
  dest.swap(out);
}

// Chains the next master of one direction from its present one. The nonces of that direction must
// be up to date before the call. The counter can restart at 0 because the new master makes the
// repeated salts yield different keys.
void CipherCore::renewMaster(bool incoming)
{
  static const char label[] = "RfbMasterSecret";
  plat::MBuf<unsigned char>& master = incoming ? incomingMaster : outgoingMaster;
  plat::MBuf<unsigned char> renewed;
  derive(renewed, masterLength, sizeof(label) - 1, label, incoming, master, true);
  master.swap(renewed);
  (incoming ? incomingCounter : outgoingCounter) = 0;
}

// Call it once the negotiation transcript is in place, and before any keys or digests are fetched.
// The session id is derived from the new master, so the order of the two derivations is fixed.
void CipherCore::establish(int premasterLen, const unsigned char* premaster, int transcriptLen,
                           const unsigned char* exchangeTranscript)
{
  static const char masterLabel[] = "RfbMasterSecret";
  static const char sessionLabel[] = "RfbSessionId";
  plat::MBuf<unsigned char> joined;
  joined.assignConcat(transcript.length, transcript.data, transcriptLen, exchangeTranscript);
  transcript.swap(joined);

  plat::MBuf<unsigned char> secret;
  secret.assignConcat(premasterLen, premaster);
  // No session id exists yet, so it is left out here; asking for it would trip the assertion in
  // derive.
  derive(outgoingMaster, masterLength, sizeof(masterLabel) - 1, masterLabel, false, secret, false);
  // Both directions start from the same master. The client and server labels keep their keys
  // apart, and later renewals let the masters diverge.
  incomingMaster.assign(outgoingMaster);
  derive(sessionId, sessionIdLength, sizeof(sessionLabel) - 1, sessionLabel, false,
         outgoingMaster, false);

  std::unique_ptr<char[]> hex(
      plat::binToHex(sessionId.length, reinterpret_cast<const char*>(sessionId.data)));
  vlog.info("Established unauthenticated shared secret, session id = %s", hex.get());
}

// The counter is part of the salt, so each level change gives fresh keys under an unchanged
// master.
void CipherCore::getKeyingMaterial(plat::MBuf<unsigned char>& out, int length,
                                   bool incoming) const
{
  // The label names the side that writes the direction.
  bool clientWrites = incoming == isServer;
  // On a client, incoming material takes the server label; on the server the same direction is
  // outgoing and takes the server label too, so both ends derive equal keys.
  CountedSalt salt(clientWrites ? "RfbClientKeyingMaterial" : "RfbServerKeyingMaterial",
                   incoming ? incomingCounter : outgoingCounter);
  derive(out, length, salt.length, salt.bytes, incoming,
         incoming ? incomingMaster : outgoingMaster, true);
}

// With own set it computes the digest to send, otherwise the one expected from the peer. The
// server label applies to the server's own digest and to the client's check of it.
void CipherCore::digest(unsigned char* out, bool own) const
{
  bool serverLabel = own == isServer;
  CountedSalt salt(serverLabel ? "RfbServerDigest" : "RfbClientDigest",
                   own ? outgoingCounter : incomingCounter);
  plat::MBuf<unsigned char> info;
  info.resize(2 * nonceLength + transcript.length);
  nonceBlock(info.data, own ? localNonce : incomingNonce);
  // The transcript is present only until the first verifyDigest; later digests cover just the
  // nonces.
  if (transcript.length > 0)
    memcpy(info.data + 2 * nonceLength, transcript.data, transcript.length);
  const plat::MBuf<unsigned char>& secret = own ? outgoingMaster : incomingMaster;
  plat::MBuf<unsigned char> d =
      crypto::hkdf(hashBits, digestLength, salt.length, salt.bytes, secret.length,
                   reinterpret_cast<const char*>(secret.data), info.length,
                   reinterpret_cast<const char*>(info.data));
  memcpy(out, d.data, digestLength);
}

void CipherCore::makeDigest(unsigned char* out) const
{
  if (initialCookies)
    vlog.debug("Sending key establishment notification - changing outgoing encryption "
               "(algorithm: %s)",
               cipherSuiteLevelName(suite, outgoingLevel));
  digest(out, true);
}

void CipherCore::sendSetKeysNegotiate(int nonceLen, const unsigned char* nonce,
                                      bool keysChanged)
{
  rdr::OutStream* os = callback->getWriter()->startMsg(msgTypeKeyChange);
  os->writeU8(subtypeSetKeysNegotiate);
  os->writeU8(nonce ? 1 : 0);
  os->writeU8(keysChanged ? 1 : 0);
  if (nonce)
    os->writeBytes(nonce, nonceLen);
  // A notice of changed keys is not flushed by itself, since startEncryption sends the digest
  // right behind it and flushes then. A bare request has nothing following it and goes out at
  // once.
  callback->getWriter()->endMsg(!keysChanged);
}

void CipherCore::sendDigest(const unsigned char* digest, bool flush)
{
  rdr::OutStream* os = callback->getWriter()->startMsg(msgTypeKeyChange);
  os->writeU8(subtypeDigest);
  os->writeBytes(digest, digestLength);
  callback->getWriter()->endMsg(flush);
}

// The notice must be written before the keys switch, so that the peer can still read it with the
// old ones; the digest is the first message under the new keys. In a renegotiation the outgoing
// master must have been renewed before this call.
void CipherCore::startEncryption(int nonceLen, const unsigned char* nonce)
{
  sendSetKeysNegotiate(nonceLen, nonce, true);
  callback->setOutgoingKeys();
  unsigned char d[digestLength];
  makeDigest(d);
  sendDigest(d, true);
  plat::wipe(d, sizeof(d));
}

// Passing the present level is valid and just refreshes the keys, because the counter moves
// anyway.
void CipherCore::changeOutgoingLevel(int level)
{
  // Wrapping to 0 would repeat salts already used with this master. Only a renegotiation, which
  // resets the counter, gets past this limit.
  if (outgoingCounter == 0xFFFFFFFFu)
    throw ProtocolError("re-key needed");
  outgoingCounter++;
  vlog.debug("Sending encryption change notification - changing outgoing encryption "
             "(algorithm: %s)",
             cipherSuiteLevelName(suite, level));
  outgoingLevel = level;
  rdr::OutStream* os = callback->getWriter()->startMsg(msgTypeKeyChange);
  os->writeU8(subtypeEncryptionChange);
  os->writeU8(static_cast<uint8_t>(level));
  callback->getWriter()->endMsg(false);
  // Comes after the counter step, from which the new keys derive, and after the announcement,
  // which still belongs to the old keys.
  callback->setOutgoingKeys();
  unsigned char d[digestLength];
  makeDigest(d);
  // Left unflushed, unlike the digest in startEncryption.
  sendDigest(d, false);
  plat::wipe(d, sizeof(d));
}

// Sends only a new nonce; the outgoing keys stay in use until the peer answers and processMsg
// renews the masters. incomingNonce is left alone, as the peer's present keys depend on it.
void CipherCore::initiateKeyRenegotiation()
{
  PLAT_ASSERT(!inKeyNegotiation());
  vlog.debug("Initiating key renegotiation");
  crypto::RandomStream().fill(localNonce.data, nonceLength);
  inKeyNegotiation_ = true;
  sendSetKeysNegotiate(nonceLength, localNonce.data, false);
}

bool CipherCore::processMsg(rdr::InStream& in)
{
  int subtype = in.readU8();
  if (subtype == subtypeEncryptionChange) {
    int level = in.readU8();
    if (initialCookies)
      throw ProtocolError("cipher not established");
    // The callback may throw, so it is asked before the counter and level change; a refused level
    // leaves both as they were.
    callback->checkLevel(level);
    if (incomingCounter == 0xFFFFFFFFu)
      throw ProtocolError("re-key needed");
    incomingCounter++;
    if (level == incomingLevel)
      vlog.debug("Received key refresh notification - changing incoming keys");
    else
      vlog.debug("Received encryption change notification - changing incoming encryption "
                 "(algorithm: %s)",
                 cipherSuiteLevelName(suite, level));
    incomingLevel = level;
    digestExpected = true;
    return true;
  }
  if (subtype != subtypeSetKeysNegotiate)
    throw ProtocolError("invalid subtype");

  bool hasNonce = in.readU8() != 0;
  bool keysChanged = in.readU8() != 0;
  digestExpected = keysChanged;
  if (hasNonce)
    readInto(in, peerNonce.data, peerNonce.length);
  // The first key change uses the masters from establish directly, so it carries no nonce and must
  // announce changed keys.
  if (initialCookies && (hasNonce || !keysChanged))
    throw ProtocolError("bad initial SetKeysNegotiate");

  // An idle side answers a request with its own nonce and new outgoing keys. The incoming side
  // stays as it is, because the peer has not switched yet.
  if (!inKeyNegotiation_ && hasNonce && !keysChanged) {
    vlog.debug("Received key renegotiation request 1/2");
    crypto::RandomStream().fill(localNonce.data, nonceLength);
    renewMaster(false);
    startEncryption(nonceLength, localNonce.data);
  } else if (inKeyNegotiation_ && hasNonce && keysChanged) {
    vlog.debug("Received key renegotiation response - changing incoming keys");
    // Must precede renewMaster(true), which reads incomingNonce; the peer made its new keys with
    // this side's new nonce.
    incomingNonce.assign(localNonce);
    renewMaster(false);
    renewMaster(true);
    // No nonce is sent, as the peer received it with the request that began the exchange.
    startEncryption(0, nullptr);
  } else if (inKeyNegotiation_ && hasNonce && !keysChanged) {
    vlog.debug("Received key renegotiation request 1/2 [simultaneous request]");
    // Both sides sent a request, so each already has both nonces. Only the outgoing direction
    // moves now; the peer's final notice will renew the incoming one.
    renewMaster(false);
    startEncryption(0, nullptr);
  } else if (inKeyNegotiation_ && !hasNonce && keysChanged) {
    if (initialCookies)
      vlog.debug("Received key establishment notification - changing incoming encryption "
                 "(algorithm: %s)",
                 cipherSuiteLevelName(suite, incomingLevel));
    else
      vlog.debug("Received key renegotiation request 2/2 - changing incoming keys");
    // The peer has now switched, so the incoming direction follows. In the initial phase the
    // master is kept, since establish has just made it.
    incomingNonce.assign(localNonce);
    if (!initialCookies)
      renewMaster(true);
  } else {
    throw ProtocolError("bad key exchange sequence");
  }
  // A request leaves this side waiting for the peer's key change; an announced change ends the
  // wait. A responder thus goes from false to true on request 1/2 and back to false on 2/2.
  inKeyNegotiation_ = !keysChanged;
  return false;
}

// The expected digest comes from the incoming master, nonce and counter, so processMsg must have
// handled the announcement first.
void CipherCore::verifyDigest(rdr::InStream& in, int peerKeyLength,
                              const unsigned char* peerKey)
{
  if (in.readU8() != subtypeDigest)
    throw ProtocolError("digest message required");
  unsigned char received[digestLength];
  readInto(in, received, digestLength);

  unsigned char expected[digestLength];
  digest(expected, false);
  transcript.clear();
  bool equal = plat::memEqualConstTime(expected, received, digestLength);
  plat::wipe(expected, sizeof(expected));
  if (!equal) {
    plat::wipe(received, sizeof(received));
    throw ProtocolError("security failure (digest mismatch)");
  }
  // The callback gets a pointer to a local buffer that is wiped right after, so it must copy what
  // it wants to keep.
  callback->peerDigestVerified(digestLength, received);
  plat::wipe(received, sizeof(received));

  if (initialCookies) {
    if (peerKey) {
      crypto::KeyId id(peerKeyLength, reinterpret_cast<const char*>(peerKey));
      vlog.info("Established authentication for shared secret, peer id = %s", id.text.buf);
    } else {
      vlog.info("Established authentication for shared secret, peer id = %s", "<anonymous>");
    }
  }
  // Reached only on a match. Ending the initial phase is what permits encryption changes from the
  // peer and serialize.
  digestExpected = false;
  initialCookies = false;
}

// The fields add up to stateLength: 96 bytes of nonces, 2 flags, 96 of masters, 2 levels, 8 of
// counters and 32 of session id make 236. The suite and side are not included, so the receiving
// core must be constructed with the same ones. Order and widths must match unserialize.
void CipherCore::serialize(rdr::OutStream& os) const
{
  PLAT_ASSERT(!initialCookies);
  os.writeBytes(localNonce.data, nonceLength);
  os.writeBytes(peerNonce.data, nonceLength);
  os.writeBytes(incomingNonce.data, nonceLength);
  os.writeU8(inKeyNegotiation_ ? 1 : 0);
  os.writeU8(digestExpected ? 1 : 0);
  os.writeBytes(incomingMaster.data, masterLength);
  os.writeBytes(outgoingMaster.data, masterLength);
  os.writeU8(static_cast<uint8_t>(incomingLevel));
  os.writeU8(static_cast<uint8_t>(outgoingLevel));
  os.writeU32(incomingCounter);
  os.writeU32(outgoingCounter);
  os.writeBytes(sessionId.data, sessionIdLength);
}

void CipherCore::unserialize(rdr::InStream& is)
{
  // Read into a scratch core first, so that a bad form leaves this one as
  // it was.
  CipherCore in(suite, isServer, callback);
  readInto(is, in.localNonce.data, nonceLength);
  readInto(is, in.peerNonce.data, nonceLength);
  readInto(is, in.incomingNonce.data, nonceLength);
  in.inKeyNegotiation_ = is.readU8() != 0;
  in.digestExpected = is.readU8() != 0;
  in.incomingMaster.resize(masterLength);
  readInto(is, in.incomingMaster.data, masterLength);
  in.outgoingMaster.resize(masterLength);
  readInto(is, in.outgoingMaster.data, masterLength);
  in.incomingLevel = is.readU8();
  in.outgoingLevel = is.readU8();
  in.incomingCounter = is.readU32();
  in.outgoingCounter = is.readU32();
  in.sessionId.resize(sessionIdLength);
  readInto(is, in.sessionId.data, sessionIdLength);
  // The levels are the fields checked against the suite; a byte such as 0 is refused here, before
  // this core is touched.
  if (!levelDefined(suite, in.incomingLevel) || !levelDefined(suite, in.outgoingLevel))
    throw ProtocolError(1, "cipher state with a level the suite lacks (%d, %d)",
                        in.incomingLevel, in.outgoingLevel);

  localNonce.swap(in.localNonce);
  peerNonce.swap(in.peerNonce);
  incomingNonce.swap(in.incomingNonce);
  inKeyNegotiation_ = in.inKeyNegotiation_;
  digestExpected = in.digestExpected;
  incomingMaster.swap(in.incomingMaster);
  outgoingMaster.swap(in.outgoingMaster);
  incomingLevel = in.incomingLevel;
  outgoingLevel = in.outgoingLevel;
  incomingCounter = in.incomingCounter;
  outgoingCounter = in.outgoingCounter;
  sessionId.swap(in.sessionId);
  // serialize runs only after the initial phase, so the restored core is past it too and has no
  // transcript left to cover.
  initialCookies = false;
  transcript.clear();
}

}  // namespace rfb
