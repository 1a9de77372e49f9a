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

  // Not owned.
  SConnection* conn;

protected:
  SSecurity(int type, SConnection* conn);
};

}  // namespace rfb

#endif
