// Supplies the session of a connection that needs no authentication method.

#ifndef LIBS_RFBSEC_SESSIONPROVIDER_H
#define LIBS_RFBSEC_SESSIONPROVIDER_H

namespace rfb {
class SSession;
}

namespace rfbsec {

class SessionProvider {
public:
  virtual ~SessionProvider() {}
  // A new session owned by the caller, or null.
  virtual rfb::SSession* session() = 0;
};

}  // namespace rfbsec

#endif
