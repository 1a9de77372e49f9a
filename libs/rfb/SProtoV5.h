// The server's handler for RFB 5.0. Every message in both directions is
// framed and begins with a U16 type. The handler runs the whole security
// phase: the cipher-suite negotiation (message 21), the suite's key exchange
// (23), the switch to encryption and every later key change (22, through
// the cipher's core), the offer, choice and run of authentication methods
// (6, 7, 24) until a session allows access, and optionally a renewal of the
// keys after it. Then it hands the connection to querying and dispatches
// the normal client messages. Its state after authentication can move to
// another process.

#ifndef LIBS_RFB_SPROTOV5_H
#define LIBS_RFB_SPROTOV5_H

#include "lib1/rdr/InStreamV4.h"
#include "libs/rfb/AuthMethod.h"
#include "libs/rfb/SMsgWriterV5.h"
#include "libs/rfb/SProto.h"
#include "libs/rfb/SecVerifierCallback.h"
#include "libs/rfb/U16List.h"

namespace rfb {

class SAuth;
class SAuthFactoryMgr;
class SCipher;
class SCipherFactoryMgr;
class SSession;

class SProtoV5 : public SProto, public SecVerifierCallback {
public:
  // Values of secState, as they are serialised.
  enum {
    SecInit = 0,
    SecExchange = 1,
    SecSetKeys = 2,
    // Named and serialisable, but never entered: during a peer verification
    // the state stays SecSetKeys.
    SecVerifying = 3,
    AuthSelect = 4,
    AuthExchange = 5,
    AuthWaitingKeyExDone = 6,
    AuthSetKeys = 7,
    PostAuth = 8,
  };

  // Raises "bad protocol version" for a minor version other than 0.
  explicit SProtoV5(SConnection* conn);
  ~SProtoV5() override;

  // Before the server sends its version: 5.0 needs a cipher suite to offer,
  // so without one the version in use drops to 4.1.
  static void adjustServerVersion(SConnection& conn);
  // The name of a security state, as the error texts use it.
  static const char* secStateName(int state);

  // Keep-alive Syncs may go out at any time.
  bool canSendSync() override;
  // One message loop serves every connection state: true when a whole
  // message has been dealt with, false when more input is needed.
  bool processNormalMsg() override;
  // After querying: the closing empty offer.
  void securityComplete() override;
  void sendFailure(const ConnClose& e) override;
  SSecurity* getSecurity() override;
  // The suite's and the method's.
  long heldBytes() const override;
  SMsgWriter* getWriter() override;
  void unserialize(rdr::InStream& in) override;
  void serialize(rdr::OutStream& out) override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  bool storeStateFn(StateFn fn) override;
  // The peer verifier has passed the client. Never throws.
  void verified() override;

  // The cipher has ended its key exchange and switched to encryption.
  void secExchangeDone();
  // Through SAuth::authDone: the chosen method has finished.
  void authExchangeDone();
  // Replaces the result of authentication, deleting the one it held unless
  // it is the same object. Never throws.
  void setAuthResult(SSession* session);

  // States.
  bool startMsg();
  // Waits until the whole message has arrived.
  bool awaitWholeMsg();
  bool endMsg();
  bool dispatch();
  bool dispatchPostAuth();
  bool processCipherSuiteMsg();
  bool processKeyExchangeMsg();
  bool processCipherCoreMsg();
  bool endMsgSetIncomingKeys();
  bool processDigestMsg();
  bool beginAuth();
  bool offerAuthMethods();
  bool processAuthSelectMsg();
  bool processAuthMsg();
  bool finishSecurity();
  bool invalidState();

  void startRekey();
  void sendAuthMethods(int required, const AuthMethodList& methods);

  StateFn stateFn;
  StateFn msgStartFn;
  StateFn msgEndFn;
  // The handler's input stream: message bodies only.
  rdr::InStreamV4 framedIn;
  SMsgWriterV5 writer;
  // Owned.
  SCipher* cipher;
  // Owned; the method that the client chose last, while it runs.
  SAuth* currentAuth;
  // Owned until it moves to the connection.
  SSession* authResult;
  // Not owned.
  SCipherFactoryMgr* cf;
  SAuthFactoryMgr* am;
  U16List remainingMethods;
  AuthMethodList offeredMethods;
  int secState;

private:
  [[noreturn]] void refuse(const char* suffix);
  void setCipher(SCipher* c);
  void setCurrentAuth(SAuth* a);
  void clearOffered();
};

}  // namespace rfb

#endif
