// The server's message handler: what the server connection calls in each of
// its states, and the bodies of the client messages that every protocol
// version shares. The version layers decide how a message type is read and
// which types are valid in which state.

#ifndef LIBS_RFB_SPROTO_H
#define LIBS_RFB_SPROTO_H

#include "libs/rfb/Proto.h"

namespace rdr {
class FramedInStream;
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ConnClose;
class SConnection;
class SMsgWriter;
class SSecurity;

class SProto : public Proto {
public:
  // Reads from the connection's input stream.
  explicit SProto(SConnection* conn);
  ~SProto() override;
  bool setStateFn(StateFn fn) override;

  virtual void start();
  virtual bool processSecurityMsg();
  virtual bool processQueryingMsg();
  virtual bool processInitMsg();
  virtual bool processInitExtsMsg();
  virtual bool processNormalMsg() = 0;
  virtual void securityComplete() = 0;
  virtual void sendFailure(const ConnClose& cc) = 0;
  virtual SSecurity* getSecurity();
  // What the peer has made the security objects in use hold now, as
  // SSecurity::heldBytes counts it.
  virtual long heldBytes() const;
  virtual SMsgWriter* getWriter();
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);
  virtual void inStreamChanged();
  virtual void outStreamChanged();
  virtual bool storeStateFn(StateFn fn) = 0;

  // Makes the body reader of msgType the state; false, changing nothing,
  // for a type that is not one of the shared client messages.
  bool dispatchClientMsg();

  // The message loop of the framed versions: runs the current state, and
  // the states it hands on to, until a whole message has been dealt with
  // (true) or more input is needed (false). A state that clears current
  // asks for the end of the message.
  bool runFramedMsg(StateFn& current, StateFn msgStart, StateFn msgEnd,
                    rdr::FramedInStream& framed);
  // The end of a framed message: what its handler left unread is skipped.
  void endFramedMsg(StateFn& current, StateFn msgStart, rdr::FramedInStream& framed);

  // Message bodies.
  bool processSetPixelFormat();
  bool processSetEncodings();
  bool processUpdateRequest();
  bool processKeyEvent();
  bool processPointerEvent();
  bool processClientInit();
  // The shared flag of ClientInit, without a message type.
  void readClientInit();

  SConnection* sconn() const;
};

}  // namespace rfb

#endif
