// One RFB 5 authentication method in progress on one server connection. It
// reads the payloads of the client's message 24 from the handler's framed
// input, answers through the handler's writer, leaves its verdict as the
// handler's result and says when its exchange is over.

#ifndef LIBS_RFB_SAUTH_H
#define LIBS_RFB_SAUTH_H

#include "libs/rfb/Auth.h"

namespace rdr {
class InStream;
}

namespace rfb {

class SConnection;
class SMsgWriter;
class SProto;
class SSession;

class SAuth : public Auth {
public:
  // Takes the input stream of the connection's handler as it is now: for
  // RFB 5 the framed stream from which message bodies are read.
  SAuth(int method, SConnection* conn);
  ~SAuth() override {}

  // Consumes the payload of the current message 24: false when more input is
  // needed, true once the message has been dealt with. A method that has
  // finished calls authDone before it returns true; one that does not stays
  // chosen and receives the client's next message 24.
  virtual bool processMsg() = 0;
  // By default a method is offered once per connection: as soon as the
  // client has chosen it, it leaves the methods still to be offered.
  virtual bool allowRetry();
  // What the client has made the method hold now beyond its own size, as
  // SSecurity::heldBytes counts it; none by default.
  virtual long heldBytes() const;

  SProto* getProto();
  // The exchange of this method is complete; only while it runs.
  void authDone();
  // The session that authentication has produced so far, possibly null.
  SSession* getResult();
  // Replaces that session, deleting the one it held unless it is the same
  // object. Never throws.
  void setResult(SSession* session);
  // For the method's own message-24 payloads.
  SMsgWriter* getWriter();

  // Not owned.
  SConnection* conn;
  rdr::InStream* in;
};

}  // namespace rfb

#endif
