// The server-side root of the security objects: each belongs to one server
// connection, which outlives it.

#ifndef LIBS_RFB_SSECURITY_H
#define LIBS_RFB_SSECURITY_H

#include "libs/rfb/Security.h"

namespace rfb {

class SConnection;

class SSecurity : public Security {
public:
  ~SSecurity() override;

  // What the peer has made this object hold now beyond its own size (a
  // field gathered over several steps, say), counted as
  // Connection::heapBytes counts; none by default. A host that bounds what
  // a peer costs it adds it to the rest.
  virtual long heldBytes() const;

  // Not owned.
  SConnection* conn;

protected:
  SSecurity(int type, SConnection* conn);
};

}  // namespace rfb

#endif
