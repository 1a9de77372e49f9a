/*
 * Runs the RFB 5 server side, where the security phase is framed like the rest. runFramedMsg
 * drives startMsg, dispatch, a handler and endMsg, while secState decides which message types
 * dispatch accepts. The path goes from cipher suite choice through key exchange, key change and
 * digest to the choice and exchange of an authentication method, and ends in finishSecurity. The
 * cipher, the current method and its session are owned here until the session passes to the
 * connection. Handlers end a message by setting a null state; some set a further state to act
 * before the message ends.
 */
#include "libs/rfb/SProtoV5.h"

#include <cstring>

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/NoMatchingCipherSuites.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/SCipher.h"
#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/SecVerifier.h"

namespace rfb {

namespace {

plat::LogWriter vlog("SProtoV5");
rfbMessages registrar;

enum {
  msgClientInit = 16,
  msgExtensionEnable = 17,
  msgExtension = 18,
  msgClose = 19,
  msgSync = 20,
  msgCipherSuite = 21,
  msgKeyChange = 22,
  msgKeyExchange = 23,
  msgAuthPayload = 24,
  // Sent by the server only; an incoming type 6 is the cut text message that dispatchClientMsg
  // knows.
  msgAuthMethods = 6,
  msgAuthChoice = 7,
};

// Indexed by secState, so the order must follow the state values.
const char* const stateNames[] = {
    "SecInit",   "SecExchange",          "SecSetKeys",  "SecVerifying", "AuthSelect",
    "AuthExchange", "AuthWaitingKeyExDone", "AuthSetKeys", "PostAuth",
};

// The assertion texts name the conditions as the protocol states them.
void require(bool cond, const char* text, int line)
{
  if (!cond)
    plat::failAssertion(plat::AssertionFail(text, "libs/rfb/SProtoV5", line));
}

const char* translated(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

// Converts a member of a derived handler to the common StateFn type. The result may only be called
// on an object that really has that member, which holds here because states run on this.
template <class Fn>
Proto::StateFn state(Fn fn)
{
  return static_cast<Proto::StateFn>(fn);
}

}  // namespace

// Unlike the RFB 4 handler, this one reads through framedIn from the start, since its security
// messages are framed too.
SProtoV5::SProtoV5(SConnection* conn_)
  : SProto(conn_), stateFn(state(&SProtoV5::startMsg)), msgStartFn(state(&SProtoV5::startMsg)),
    msgEndFn(state(&SProtoV5::endMsg)), framedIn(conn_->is), writer(conn_, conn_->os),
    cipher(nullptr), currentAuth(nullptr), authResult(nullptr),
    cf(conn_->scb()->getSCipherFactoryMgr(conn_)), am(conn_->scb()->getSAuthFactoryMgr(conn_)),
    secState(SecInit)
{
  require(cf, "cf", __LINE__);
  in = &framedIn;
  if (conn->minorVersion != 0)
    throw ProtocolError("bad protocol version");
}

SProtoV5::~SProtoV5()
{
  clearOffered();
  remainingMethods.clear();
  delete authResult;
  delete currentAuth;
  delete cipher;
}

void SProtoV5::adjustServerVersion(SConnection& conn)
{
  // RFB 5 cannot run without a cipher suite, so a connection with no callback, no factory or an
  // empty suite list is lowered to 4.1. Versions below 5 are left as they are.
  if (conn.majorVersion < 5)
    return;
  SCipherFactoryMgr* ciphers = conn.cb ? conn.scb()->getSCipherFactoryMgr(&conn) : nullptr;
  U16List suites;
  if (ciphers)
    ciphers->listSuites(suites, conn.connectionFlags());
  if (suites.empty()) {
    conn.majorVersion = 4;
    conn.minorVersion = 1;
  }
}

const char* SProtoV5::secStateName(int s)
{
  // A state read back from another process may be anything.
  if (s < 0 || s >= static_cast<int>(sizeof(stateNames) / sizeof(stateNames[0])))
    return "[unknown]";
  return stateNames[s];
}

bool SProtoV5::canSendSync()
{
  return true;
}

bool SProtoV5::storeStateFn(StateFn fn)
{
  stateFn = fn;
  return true;
}

SSecurity* SProtoV5::getSecurity()
{
  return cipher;
}

long SProtoV5::heldBytes() const
{
  // A cipher and a method can be alive together, so both are counted.
  return (cipher ? cipher->heldBytes() : 0) + (currentAuth ? currentAuth->heldBytes() : 0);
}

SMsgWriter* SProtoV5::getWriter()
{
  return &writer;
}

void SProtoV5::inStreamChanged()
{
  framedIn.setUnderlying(conn->is);
}

void SProtoV5::outStreamChanged()
{
  writer.setUnderlying(conn->os);
}

void SProtoV5::setCipher(SCipher* c)
{
  if (c != cipher)
    delete cipher;
  cipher = c;
}

void SProtoV5::setCurrentAuth(SAuth* a)
{
  if (a != currentAuth)
    delete currentAuth;
  currentAuth = a;
}

void SProtoV5::setAuthResult(SSession* session)
{
  // The session is owned here until offerAuthMethods passes it to the connection and clears the
  // pointer.
  if (session != authResult)
    delete authResult;
  authResult = session;
}

void SProtoV5::clearOffered()
{
  // The data prepared for each offer is wiped before its memory is released.
  for (AuthMethod& m : offeredMethods)
    if (m.data.length > 0)
      plat::wipe(m.data.data, m.data.length);
  offeredMethods.clear();
}

void SProtoV5::refuse(const char* suffix)
{
  // This always throws, which is why callers that return bool have no return after it. In
  // PostAuth, the suffix /Init and type 4 give "invalid PostAuth/Init message type 4".
  throw ProtocolError(1, "invalid %s%s message type %d", secStateName(secState), suffix, msgType);
}

bool SProtoV5::processNormalMsg()
{
  return runFramedMsg(stateFn, msgStartFn, msgEndFn, framedIn);
}

bool SProtoV5::startMsg()
{
  if (!framedIn.startMsg(false))
    return false;
  // Until the keys are set, the client's messages come on the plain stream,
  // and a reader that runs out of input starts its message again: a message
  // is read only once all of it is there, so that one that comes in many
  // pieces is parsed once, not again for every piece.
  if (secState == SecInit || secState == SecExchange)
    stateFn = state(&SProtoV5::awaitWholeMsg);
  else
    stateFn = state(&SProtoV5::dispatch);
  return true;
}

bool SProtoV5::awaitWholeMsg()
{
  // Waiting is a state of its own, so a false here does not open the frame a second time.
  if (!framedIn.msgArrived())
    return false;
  stateFn = state(&SProtoV5::dispatch);
  return true;
}

bool SProtoV5::endMsg()
{
  // Trailing bytes that a handler leaves in a message are ignored.
  endFramedMsg(stateFn, msgStartFn, framedIn);
  return true;
}

bool SProtoV5::dispatch()
{
  msgType = framedIn.readU16();
  // Until the client has proved its new keys nothing else may be read.
  if (cipher && cipher->core.digestExpected) {
    // The digest comes under the same type as other key change messages; digestExpected alone
    // tells the two apart.
    if (msgType != msgKeyChange)
      refuse("/SecDigest");
    return setStateFn(state(&SProtoV5::processDigestMsg));
  }
  // Close and Sync are valid in every security state, but not while a digest is due.
  if (msgType == msgClose)
    return setStateFn(&Proto::processCloseMsg);
  if (msgType == msgSync)
    return setStateFn(&Proto::processSyncMsg);
  // A handler rebuilt from a state may have no cipher, and never has a
  // method under way: messages for either are then not valid in its state.
  if (msgType == msgKeyChange && secState >= SecSetKeys && cipher)
    return setStateFn(state(&SProtoV5::processCipherCoreMsg));
  // States without a case accept only the types handled above, such as a key change; anything else
  // is refused.
  switch (secState) {
  case SecInit:
    if (msgType == msgCipherSuite)
      return setStateFn(state(&SProtoV5::processCipherSuiteMsg));
    break;
  case SecExchange:
    if (msgType == msgKeyExchange && cipher)
      return setStateFn(state(&SProtoV5::processKeyExchangeMsg));
    break;
  case AuthSelect:
    if (msgType == msgAuthChoice)
      return setStateFn(state(&SProtoV5::processAuthSelectMsg));
    break;
  case AuthExchange:
    if (msgType == msgAuthPayload && currentAuth)
      return setStateFn(state(&SProtoV5::processAuthMsg));
    break;
  case PostAuth:
    return dispatchPostAuth();
  default:
    break;
  }
  refuse("");
}

bool SProtoV5::dispatchPostAuth()
{
  if (msgType == msgExtensionEnable)
    return setStateFn(&Proto::processExtensionEnableMsg);
  if (msgType == msgExtension)
    return setStateFn(&Proto::processExtensionMsg);
  // Before the connection runs, extension messages are the only ones accepted in every connection
  // state; ClientInit is valid in CLIENT_INIT alone.
  int connState = sconn()->state;
  if (connState == SConnection::RFBSTATE_INIT_EXTS)
    refuse("/InitExts");
  if (connState == SConnection::RFBSTATE_CLIENT_INIT) {
    if (msgType == msgClientInit)
      return setStateFn(state(&SProto::processClientInit));
    refuse("/Init");
  }
  // Until the owner has accepted the client, none of its input may reach
  // the owner.
  if (connState != SConnection::RFBSTATE_RUNNING)
    refuse("");
  if (dispatchClientMsg())
    return true;
  refuse("");
}

// Reads the client's random bytes, suites, order flag and records, chooses a suite and answers
// with the server's random bytes and the choice. awaitWholeMsg has run before this, so the fields
// are there before any reply is started.
bool SProtoV5::processCipherSuiteMsg()
{
  unsigned char clientRandom[CipherCore::nonceLength];
  // readBytes may return a pointer into the stream's own buffer instead of filling the array, so
  // the bytes are copied when the pointers differ.
  const uint8_t* p = in->readBytes(clientRandom, sizeof(clientRandom));
  if (p != clientRandom)
    memcpy(clientRandom, p, sizeof(clientRandom));
  U16List offered;
  offered.read(*in);
  bool clientOrder = in->readU8() != 0;
  CipherSuiteRecordList records;
  readCipherSuiteRecords(records, *in);
  if (offered.empty())
    throw ProtocolError("no cipher suites offered");

  U16List usable;
  cf->getUsableSuites(usable, records, sconn());
  for (int suite : offered)
    vlog.info("Client supports cipher suite %s [0x%04x]", cipherSuiteName(suite), suite);
  int chosen = -1;
  // The flag says whose order of preference counts. If the client offers 3, 1 and the server can
  // use 1, 2, 3, the client's order gives 3 and the server's gives 1.
  if (clientOrder) {
    for (int suite : offered)
      if (usable.contains(suite)) {
        chosen = suite;
        break;
      }
  } else {
    for (int suite : usable)
      if (offered.contains(suite)) {
        chosen = suite;
        break;
      }
  }
  // No suite in common ends the connection before any reply is written.
  if (chosen < 0)
    throw NoMatchingCipherSuites();
  vlog.info("Choosing cipher suite %s [0x%04x] (algorithms: %s)", cipherSuiteName(chosen), chosen,
            cipherSuiteLongName(chosen));

  unsigned char serverRandom[CipherCore::nonceLength];
  crypto::RandomStream().fill(serverRandom, sizeof(serverRandom));
  rdr::OutStream* os = writer.startMsg(msgCipherSuite);
  os->writeBytes(serverRandom, sizeof(serverRandom));
  os->writeU16(static_cast<uint16_t>(chosen));
  writer.endMsg(false);

  // From here only a key exchange message moves the handshake on, and dispatch needs the cipher
  // for it, so both are set before the reply is flushed.
  secState = SecExchange;
  setCipher(cf->create(chosen, sconn()));
  {
    // The transcript covers what was offered, what was chosen and the version numbers, so the
    // cipher can tie its keys to the whole negotiation and not just to the random bytes.
    plat::MBuf<unsigned char> transcript;
    buildNegotiationTranscript(transcript, conn->majorVersion, conn->minorVersion, offered,
                               clientOrder, records, conn->sentMajor, conn->sentMinor, chosen);
    cipher->setCookies(sizeof(clientRandom), clientRandom, sizeof(serverRandom), serverRandom,
                       transcript.length, transcript.data);
  }
  // The local copies may be wiped only after setCookies has read them.
  plat::wipe(clientRandom, sizeof(clientRandom));
  plat::wipe(serverRandom, sizeof(serverRandom));
  writer.flush();
  return setStateFn(nullptr);
}

bool SProtoV5::processKeyExchangeMsg()
{
  // False means the cipher needs more input; the state stays, and the same handler is called
  // again.
  if (!cipher->processMsg())
    return false;
  return setStateFn(nullptr);
}

void SProtoV5::secExchangeDone()
{
  // Key exchange ends once per handler. From SecSetKeys on, dispatch accepts key change messages.
  require(secState == SecExchange, "secState == SecExchange", __LINE__);
  secState = SecSetKeys;
}

bool SProtoV5::processCipherCoreMsg()
{
  cipher->core.processMsg(*in);
  // Once a digest is due, the client's next message uses new keys, so this message needs a
  // different ending from the usual null state.
  if (cipher->core.digestExpected)
    return setStateFn(state(&SProtoV5::endMsgSetIncomingKeys));
  return setStateFn(nullptr);
}

// endMsg has to come first, because it skips what is left of a message that is still under the old
// keys. It also sets the start state, so the loop reports a whole message.
bool SProtoV5::endMsgSetIncomingKeys()
{
  // The next message is the first under the new incoming keys.
  endMsg();
  cipher->setIncomingKeys();
  return true;
}

// Checks the client's proof of its new keys, together with its public key, and then continues
// according to why the keys were changed. The first change leads to the verifier, if there is one,
// and then to authentication.
bool SProtoV5::processDigestMsg()
{
  ByteRange key = cipher->peerPublicKey();
  cipher->core.verifyDigest(*in, key.length, key.data);
  switch (secState) {
  case SecSetKeys:
    if (cipher->verifier) {
      // Nothing more is read until the verifier has passed the client.
      conn->suspendMsgs(true);
      // Set before verify is called, since verified replaces it with beginAuth. Setting it
      // afterwards would undo an answer given within the call.
      setStateFn(state(&SProtoV5::invalidState));
      cipher->verifier->verify(sconn(), this);
      return false;
    }
    return setStateFn(state(&SProtoV5::beginAuth));
  case AuthWaitingKeyExDone:
    startRekey();
    return setStateFn(state(&SProtoV5::finishSecurity));
  case AuthSetKeys:
    return setStateFn(state(&SProtoV5::finishSecurity));
  // A later key change, as in PostAuth, needs no further step, so the message just ends.
  default:
    return setStateFn(nullptr);
  }
}

// The verifier's answer. The next state is set before messages resume, so that the loop cannot
// meet invalidState. An error raised while resuming is logged and does not reach the verifier.
void SProtoV5::verified()
{
  setStateFn(state(&SProtoV5::beginAuth));
  try {
    conn->suspendMsgs(false);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.text);
  }
}

bool SProtoV5::beginAuth()
{
  // A session that exists in advance replaces the list of methods. If it then denies access, no
  // method is left to offer and the client is refused.
  setAuthResult(am->preAuthenticatedSession(conn->connectionFlags()));
  if (!authResult)
    am->listMethods(remainingMethods, conn->connectionFlags());
  return offerAuthMethods();
}

// Decides the next step each time authentication may have moved on: wait for the method under way,
// offer the remaining methods, accept the session or refuse the client. It is reached from
// beginAuth, from the client's choice and after each message of a method.
bool SProtoV5::offerAuthMethods()
{
  // A method still in AuthExchange waits for its next message. In any other state it has finished
  // and is dropped before its result is judged.
  if (currentAuth) {
    if (secState == AuthExchange)
      return setStateFn(nullptr);
    setCurrentAuth(nullptr);
  }
  clearOffered();
  bool allowed = authResult && authResult->accessAllowed();
  if (!allowed) {
    if (authResult)
      vlog.info("Access denied, trying remaining auth methods (if any)");
    for (int method : remainingMethods) {
      rdr::MemOutStream data(256, 0);
      // A method that cannot prepare its offer is left out this time but stays in
      // remainingMethods.
      if (!am->prepareOffer(method, sconn(), data))
        continue;
      offeredMethods.push_back(AuthMethod(method));
      offeredMethods.back().data.assignConcat(data.length(), data.data());
      vlog.info("Offering auth method %s(%d) [required=%d]", authMethodName(method), method, 1);
    }
    if (!offeredMethods.empty()) {
      sendAuthMethods(1, offeredMethods);
      secState = AuthSelect;
      return setStateFn(nullptr);
    }
  }

  if (allowed) {
    SConnection* sc = sconn();
    // Ownership of the session moves to the connection; clearing authResult keeps the destructor
    // from deleting it as well.
    if (sc->session != authResult)
      delete sc->session;
    sc->session = authResult;
    authResult = nullptr;
    if (sc->scb()->rekeyAfterAuth(sc)) {
      // Keys are renewed only once any key change in progress has ended.
      if (cipher->core.inKeyNegotiation())
        secState = AuthWaitingKeyExDone;
      else
        startRekey();
      // Security is not finished yet: that waits for the digest message of the new keys.
      return setStateFn(nullptr);
    }
    return setStateFn(state(&SProtoV5::finishSecurity));
  }
  // With no method left, a session that denied access gives an access error, and no session at all
  // gives the error for missing methods.
  if (authResult)
    throw AuthFailure(translated("rfb_error_access_denied"));
  const char* text = translated("rfb_sprotov5_no_auth_methods");
  throw ConnClose(text, "NoAuthMethods", 1);
}

void SProtoV5::sendAuthMethods(int required, const AuthMethodList& methods)
{
  rdr::OutStream* os = writer.startMsg(msgAuthMethods);
  os->writeU8(static_cast<uint8_t>(required));
  writeAuthMethods(methods, *os);
  writer.endMsg(true);
}

bool SProtoV5::processAuthSelectMsg()
{
  setCurrentAuth(nullptr);
  int method = in->readU16();
  const AuthMethod* offer = findAuthMethod(offeredMethods, method);
  if (!offer) {
    // Method 0 declines the offer and is valid only if a session exists already. That session has
    // denied access, so clearing the methods makes offerAuthMethods refuse the client.
    if (method != 0 || !authResult)
      throw ProtocolError("selected method was not offered");
    remainingMethods.clear();
    vlog.info("Client declined optional auth methods");
    return offerAuthMethods();
  }
  vlog.info("Client chose auth method %s(%d)", authMethodName(method), method);
  plat::MBuf<unsigned char> data;
  // offer points into offeredMethods, so its data must be copied before clearOffered wipes it.
  data.assign(offer->data);
  clearOffered();
  // Set before create, so that a method which finishes at once meets the state that
  // authExchangeDone requires.
  secState = AuthExchange;
  setCurrentAuth(am->create(method, sconn(), ByteRange{data.length, data.data}));
  // A method that allows no retry is taken off the list and is not offered again if it fails.
  if (!currentAuth->allowRetry())
    remainingMethods.remove(method);
  return offerAuthMethods();
}

bool SProtoV5::processAuthMsg()
{
  try {
    if (!currentAuth->processMsg())
      return false;
  } catch (ConnClose&) {
    // Closes pass unchanged because they carry their own text and flags. Other failures of the
    // method are written in detail to the log only, and the client gets the general authentication
    // error.
    throw;
  } catch (rdr::BlockException&) {
    // Restartable reading, not a failure of the method.
    throw;
  } catch (plat::Exception& e) {
    if (e.type[0])
      vlog.error("Auth error: [%s] %s", e.type, e.text);
    else
      vlog.error("Auth error: %s", e.text);
    throw AuthFailure(translated("rfb_error_auth_error"));
  }
  return offerAuthMethods();
}

void SProtoV5::authExchangeDone()
{
  require(secState == AuthExchange, "secState == AuthExchange", __LINE__);
  // Leaving AuthExchange is what makes the following offerAuthMethods drop the method and judge
  // its result.
  secState = AuthSelect;
}

void SProtoV5::startRekey()
{
  secState = AuthSetKeys;
  cipher->core.initiateKeyRenegotiation();
}

bool SProtoV5::finishSecurity()
{
  // The message is ended before the connection is told, so the handler is then between messages
  // and serialize records no half-read one.
  endMsg();
  secState = PostAuth;
  sconn()->securityCompleted();
  return true;
}

// Placeholder for times when no message may be processed: while the verifier works, and after a
// restored state that stopped inside a message. Running it is an assertion failure.
bool SProtoV5::invalidState()
{
  require(false, "false", __LINE__);
  return false;
}

void SProtoV5::securityComplete()
{
  vlog.info("Offering empty auth list (auth completed)");
  // An empty list with required 0 tells the client that no further authentication is needed.
  sendAuthMethods(0, AuthMethodList());
  if (cipher)
    cipher->authComplete();
}

void SProtoV5::sendFailure(const ConnClose& e)
{
  if (!(e.flags & ConnClose::TELL_PEER))
    return;
  int connState = sconn()->state;
  if (connState == SConnection::RFBSTATE_CLIENT_INIT ||
      connState == SConnection::RFBSTATE_INIT_EXTS ||
      connState == SConnection::RFBSTATE_RUNNING || (e.flags & ConnClose::REASON_FOR_PEER)) {
    writer.writeClose(e);
    return;
  }
  // Before authentication has completed, a close that may not tell its own
  // text reaches the client as the generic authentication error.
  writer.writeClose(AuthFailure(translated("rfb_error_auth_error")));
}

void SProtoV5::serialize(rdr::OutStream& out)
{
  // The layout is a byte for a message under way, the state as U32 and a byte for the cipher's
  // presence, 6 bytes in all, then the suite as U32 and the cipher's own state. Sessions, offers
  // and the current method are not written.
  out.writeU8(stateFn != msgStartFn ? 1 : 0);
  out.writeU32(static_cast<uint32_t>(secState));
  out.writeU8(cipher ? 1 : 0);
  if (!cipher)
    return;
  out.writeU32(static_cast<uint32_t>(cipher->getType()));
  cipher->serialize(out);
}

void SProtoV5::unserialize(rdr::InStream& is)
{
  remainingMethods.clear();
  // A half-read message cannot be continued here.
  if (is.readU8() != 0)
    stateFn = state(&SProtoV5::invalidState);
  secState = static_cast<int>(is.readU32());
  if (is.readU8() != 0) {
    int suite = static_cast<int>(is.readU32());
    // The suite number comes first because it selects the cipher object that then reads the rest
    // of its state.
    setCipher(cf->create(suite, sconn()));
    if (!cipher)
      throw plat::Exception("SCipher could not be unserialized");
    cipher->unserialize(is);
  }
  vlog.info("Using cipher suite %s [0x%04x]", cipher ? cipher->getName() : "<none>",
            cipher ? cipher->getType() : 0);
}

}  // namespace rfb
