// The session of a user whom the coprocess authenticated: the user name,
// the rights on the desktop and the flags that travel with it.

#ifndef LIBS_SVR_SSESSION_H
#define LIBS_SVR_SSESSION_H

#include "libs/rfb/SSession.h"
#include "libs/svr/Permissions.h"

namespace svr {

class SSession : public rfb::SSession {
public:
  SSession();
  ~SSession() override;
  // Whether any right is allowed.
  bool accessAllowed() override;
  // The translated anonymous label when the name is unset or empty.
  const char* getName() override;
  // Raises "String exceeds maximum length" for a name over 1024 bytes and
  // "invalid permissions string" for a bad permission text.
  void unserialize(rdr::InStream& in) override;
  void serialize(rdr::OutStream& out) override;

  // Kept with the session but never written out.
  char text[32];
  Permissions permissions;
  bool carriedFlag;
  bool localFlag;  // never written out
};

}  // namespace svr

#endif
