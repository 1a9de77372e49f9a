// The server's handler for RFB 3.3, 3.7, 3.8, 4.0 and 4.1 during and right
// after the security phase: it offers the security types (for 3.3 it chooses
// one), reads the client's choice, runs the chosen type until it finishes,
// checks that the session allows access, sends the SecurityResult, reports
// failures in the form each version expects, and carries its security state
// to another process. The message traffic after it belongs to the RFB 3 and
// RFB 4 subclasses.

#ifndef LIBS_RFB_SPROTOPREV5_H
#define LIBS_RFB_SPROTOPREV5_H

#include "lib1/rdr/StateMachine.h"
#include "libs/rfb/SProto.h"
#include "libs/rfb/U16List.h"

namespace rfb {

class SSecType;
class SSecTypeFactoryMgr;

class SProtoPreV5 : public SProto {
public:
  enum { SecNothingSent = 0, SecListSent = 1, SecDone = 2 };

  explicit SProtoPreV5(SConnection* conn);
  ~SProtoPreV5() override;

  // Sends the offer, or for 3.3 the server's choice.
  void start() override;
  bool processSecurityMsg() override;
  bool processQueryingMsg() override;
  void securityComplete() override;
  void sendFailure(const ConnClose& e) override;
  SSecurity* getSecurity() override;
  long heldBytes() const override;
  void unserialize(rdr::InStream& in) override;
  void serialize(rdr::OutStream& out) override;
  // The subclass creates its message writer.
  virtual void startWriter() = 0;

  // The refusal of a connection that closes before its version was sent:
  // every client is answered as an RFB 3.3 server that refuses it.
  static void sendFailure33(const char* reason, rdr::OutStream& out);

  bool processSecTypeChoice();
  bool processSecTypeMsg();

  // Versions up to 3.7 differ in their replies.
  bool upTo37() const;
  bool is33() const;

  // Owned.
  SSecType* secType;
  rdr::StateMachine<SProtoPreV5> secSm;
  // Not owned.
  SSecTypeFactoryMgr* stf;
  U16List offeredTypes;
  int secState;

private:
  void setSecType(SSecType* type);
};

}  // namespace rfb

#endif
