// A failed or refused authentication: the close of a connection whose
// security phase did not admit the client.

#ifndef LIBS_RFB_AUTHFAILURE_H
#define LIBS_RFB_AUTHFAILURE_H

#include "libs/rfb/ConnClose.h"

namespace rfb {

class AuthFailure : public ConnClose {
public:
  // Type name "AuthFailure"; the text becomes message and reason.
  AuthFailure(const char* text, int flags);
};

}  // namespace rfb

#endif
