// What the owner of a connection is told, whichever end the connection
// serves. Every operation has a default, so an owner overrides only what it
// uses.

#ifndef LIBS_RFB_CONNCALLBACK_H
#define LIBS_RFB_CONNCALLBACK_H

#include "libs/rfb/ConnClose.h"

namespace plat {
class Exception;
}

namespace rfb {

class Connection;

class ConnCallback {
public:
  virtual void versionNegotiated(Connection* conn);
  virtual void authSuccess(Connection* conn);
  virtual void closeReceived(Connection* conn, const ConnClose& received);
  virtual void syncReceived(Connection* conn, unsigned id, bool isReply);
  virtual void cutTextReceived(Connection* conn, int length, const char* text);
  // The close that an error becomes: an exact copy of a ConnClose (or of a
  // class derived from it), otherwise ConnClose::fromException.
  virtual ConnClose makeConnClose(const plat::Exception& e);
  virtual ~ConnCallback() {}
};

}  // namespace rfb

#endif
