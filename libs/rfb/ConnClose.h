// The orderly close of an RFB connection.
//
// Besides the exception's text and type name it carries the close flags and
// an owned copy of the whole reason text, which may be longer than the 255
// bytes that the exception's own text keeps.

#ifndef LIBS_RFB_CONNCLOSE_H
#define LIBS_RFB_CONNCLOSE_H

#include "lib1/plat/Exception.h"

namespace rfb {

class ConnClose : public plat::Exception {
public:
  enum {
    PEER_BIT_1 = 1,
    PEER_BIT_2 = 2,
    TELL_PEER = 4,
    REASON_FOR_PEER = 8,
    FROM_PEER = 16,
  };

  // No text, no reason, flags 0.
  ConnClose();
  // The text becomes both the message and the owned reason.
  ConnClose(const char* text, int flags);
  ConnClose(const ConnClose& other);
  ConnClose& operator=(const ConnClose& other);
  ~ConnClose() override;

  int flags;
  // new[] copy of the close text, or null.
  char* reason;
};

}  // namespace rfb

#endif
