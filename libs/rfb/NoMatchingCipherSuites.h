// The refusal of an RFB 5 client with which the server shares no usable
// cipher suite. Its text goes to the client as the reason.

#ifndef LIBS_RFB_NOMATCHINGCIPHERSUITES_H
#define LIBS_RFB_NOMATCHINGCIPHERSUITES_H

#include "libs/rfb/ConnClose.h"

namespace rfb {

class NoMatchingCipherSuites : public ConnClose {
public:
  NoMatchingCipherSuites();
};

}  // namespace rfb

#endif
