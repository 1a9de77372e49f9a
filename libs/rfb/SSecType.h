// One RFB 3/4 security type in use on one server connection. Its name,
// description and strength follow from its number; the implementation runs
// the type's exchange and may hand its state over to another process.

#ifndef LIBS_RFB_SSECTYPE_H
#define LIBS_RFB_SSECTYPE_H

#include "libs/rfb/SSecurity.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class SProto;
class SSession;

class SSecType : public SSecurity {
public:
  SSecType(int type, SConnection* conn);
  ~SSecType() override {}

  // Encrypted unless an "ne" form or a type without keys.
  bool isEncrypted() override;
  // The strength that stays in use after authentication.
  int keyBits() override;
  const char* getName() override;
  const char* getDescription() override;
  // Consumes what the client has sent; true when the type has finished,
  // false when it needs more input.
  virtual bool processMsg() = 0;
  // The state kept after the handshake (cipher streams, say), for the
  // hand-over to another process; by default there is none.
  virtual void unserialize(rdr::InStream& in);
  virtual void serialize(rdr::OutStream& out);

  // The connection's message handler, possibly null.
  SProto* getProto();
  // The connection's session, possibly null.
  SSession* getSession();
  // Makes session the connection's, deleting the one it replaces unless it
  // is the same object. Never throws.
  void setSession(SSession* session);
  // From now on a failure of the security phase is told to the client as a
  // failed SecurityResult.
  void setDone();
};

}  // namespace rfb

#endif
