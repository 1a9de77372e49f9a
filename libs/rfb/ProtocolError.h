// A malformed or unexpected message from the peer.

#ifndef LIBS_RFB_PROTOCOLERROR_H
#define LIBS_RFB_PROTOCOLERROR_H

#include "lib1/plat/Exception.h"

namespace rfb {

class ProtocolError : public plat::Exception {
public:
  // Text "RFB protocol error: " and the detail, cut at a UTF-8 boundary to
  // the exception's 255 bytes; type name "ProtocolError".
  explicit ProtocolError(const char* detail);
  // The detail formatted; callers pass 1 as the selector.
  ProtocolError(int selector, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

}  // namespace rfb

#endif
