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
#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProto.h"

namespace rfbsec {
class SAuthFactoryMgr;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfbsec

namespace svr {

class SecIpcPhases;

class SecIpcSConn : public rfb::SConnection, public rfb::SConnCallback, public io::MsgIpc::Reader {
public:
  // Reads the request from `in` (positioned after the name "SecIpc"),
  // stores its offer lists in the registries (which every connection
  // shares) and starts the phase; what the start writes for the client
  // leaves with the first answer. A malformed request throws, with the
  // reply name registered no longer. A request whose connection record
  // would hold more than secIpcMaxRecordBytes starts closed, with its
  // offer lists unread. A start that the client's version
  // makes fail is no error here: the close is recorded and the first
  // answer reports it. With `phases` the new connection asks them for room
  // before it starts, and starts closed when there is none; hand it to
  // SecIpcPhases::admit then. It holds back an answer for the failure
  // delay that PAM asks for; that needs the thread's timer manager.
  SecIpcSConn(io::MsgIpc* channel, rdr::FramedInStream* in, rfbsec::SSecTypeFactoryMgr* secTypes,
              rfbsec::SCipherFactoryMgr* ciphers, rfbsec::SAuthFactoryMgr* auths,
              SecIpcPhases* phases = nullptr);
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

  // The messages to the X server under a reply name: an answer, and the
  // outcome of a phase that closed.
  static void sendAnswer(io::MsgIpc* channel, const char* name, bool finished,
                         const uint8_t* forClient, size_t length);
  static void sendClosed(io::MsgIpc* channel, const char* name, const char* reason,
                         const char* type, int flags);

  rfbsec::SSecTypeFactoryMgr* secTypeMgr;
  rfbsec::SCipherFactoryMgr* cipherMgr;
  rfbsec::SAuthFactoryMgr* authMgr;
  plat::String replyName;
  std::set<plat::String> connFlags;
  // The client's bytes, and what the phase writes for the client.
  rdr::MemIoStream clientIn;
  rdr::MemOutStream clientOut;

  // What the phase holds now that a client or the X server can make it
  // hold: both streams' buffers, the connection record, and what the
  // security objects gather over several steps (a token that comes in
  // pieces, say).
  long heldBytes() const
  {
    return clientIn.allocatedBytes() + clientOut.allocatedBytes() + recordBytes +
           (proto ? proto->heldBytes() : 0);
  }

private:
  friend class SecIpcPhases;

  // While the answer is held back: its timer, and the relay messages that
  // come meanwhile, answered in turn afterwards.
  class HoldBack : public plat::Timer::Callback {
  public:
    explicit HoldBack(SecIpcSConn* conn) : conn(conn), timer{0, 0, this, nullptr} {}
    bool timeout(plat::Timer*) override;
    SecIpcSConn* conn;
    plat::Timer timer;
  };

  // Client bytes received and not consumed yet.
  int pendingBytes() { return clientIn.length() - clientIn.pos(); }
  // Whether the phase has confirmed its keys now.
  bool keysConfirmed();

  // Reads the connection record and the flags of the request; false, with
  // the rest unread, when they would hold more than a record may.
  bool readRecord(rdr::FramedInStream* in);
  // Copies the client's bytes of the message into clientIn; false when
  // they do not fit.
  bool takeClientBytes(rdr::FramedInStream* in);
  // Gives back what the streams hold beyond the floor of a phase, and
  // the buffers of client bytes consumed.
  void trim();
  // Runs the phase on what clientIn holds and answers, unless PAM asked for
  // a failure delay: then the answer waits for its timer. False when the
  // connection has deleted itself.
  bool step();
  // Sends the answer, and the outcome when the phase has ended; false when
  // the connection has deleted itself.
  bool answer();
  // The held answer is due.
  void release();
  void runSecurity();
  // Closes the connection for the phases' sake.
  void closeFor(const char* reason);
  // A phase whose answer is held back and that has closed, in the step
  // held or since, keeps only what that answer and its close need until
  // the delay is over: the client's bytes, more bytes for the client than a
  // close keeps, the protocol handler with its security objects, the
  // session and the connection record with all its lists go at once.
  void shed();
  // Closes the connection as an error of the phase does.
  void closeOnError(const plat::Exception& e);
  // Refuses a completed phase whose hand-over could not be trusted.
  void checkHandOver();
  void sendOutcome();

  // The registry it belongs to, or null; when it started; and whether it
  // has confirmed its keys, which spares it when others need room.
  SecIpcPhases* phases;
  plat::Time started;
  bool keyed;
  long recordBytes;
  HoldBack hold;
  int owedAnswers;
  bool holding;
};

}  // namespace svr

#endif
