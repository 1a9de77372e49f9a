// The server connection that the root coprocess builds for one "SecIpc"
// request: the X server has accepted the client and exchanged versions,
// and now relays the client's bytes under the request's reply name while
// this connection runs the security phase over memory streams. When the
// phase ends it hands back the authenticated user name with the negotiated
// security state, or the close, and deletes itself.

#ifndef LIBS_SVR_SECIPCSCONN_H
#define LIBS_SVR_SECIPCSCONN_H

#include <set>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"

namespace rfbsec {
class SAuthFactoryMgr;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfbsec

namespace svr {

class SecIpcSConn : public rfb::SConnection, public rfb::SConnCallback, public io::MsgIpc::Reader {
public:
  // Reads the request from `in` (positioned after the name "SecIpc"),
  // stores its offer lists in the registries (which every connection
  // shares) and starts the phase; what the start writes for the client
  // leaves with the first answer. A malformed request throws, with the
  // reply name registered no longer. A start that the client's version
  // makes fail is no error here: the close is recorded and the first
  // answer reports it.
  SecIpcSConn(io::MsgIpc* channel, rdr::FramedInStream* in, rfbsec::SSecTypeFactoryMgr* secTypes,
              rfbsec::SCipherFactoryMgr* ciphers, rfbsec::SAuthFactoryMgr* auths);
  ~SecIpcSConn() override;

  const std::set<plat::String>& connectionFlags() override;

  // The owner's decisions: a client whose security has completed waits in
  // the querying state, where the X server takes it over.
  bool queryConnection(rfb::SConnection* conn) override;
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection* conn) override;
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection* conn) override;
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection* conn) override;
  bool rekeyAfterAuth(rfb::SConnection* conn) override;

  // One relay message: answers it, and at the end of the phase sends the
  // outcome and deletes the connection. Failures of the answer's writing
  // pass to the channel; a message without its abort byte is one of them.
  bool readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc* channel) override;

  rfbsec::SSecTypeFactoryMgr* secTypeMgr;
  rfbsec::SCipherFactoryMgr* cipherMgr;
  rfbsec::SAuthFactoryMgr* authMgr;
  plat::String replyName;
  std::set<plat::String> connFlags;
  // The client's bytes, and what the phase writes for the client.
  rdr::MemIoStream clientIn;
  rdr::MemOutStream clientOut;

private:
  // Copies the client's bytes of the message into clientIn; false when they
  // do not fit.
  bool takeClientBytes(rdr::FramedInStream* in);
  void runSecurity();
  // Closes the connection as an error of the phase does.
  void closeOnError(const plat::Exception& e);
  // Refuses a completed phase whose hand-over could not be trusted.
  void checkHandOver();
  void sendAnswer();
  void sendOutcome();
};

}  // namespace svr

#endif
