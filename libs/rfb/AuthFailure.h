// A failed or refused authentication: the close of a connection whose
// security phase did not admit the client.

#ifndef LIBS_RFB_AUTHFAILURE_H
#define LIBS_RFB_AUTHFAILURE_H

#include "libs/rfb/ConnClose.h"

namespace rfb {

class AuthFailure : public ConnClose {
public:
  // Type name "AuthFailure"; the text becomes message and reason. Refused
  // and failed security closes with flags 13.
  explicit AuthFailure(const char* text, int flags = 13);
};

}  // namespace rfb

#endif
