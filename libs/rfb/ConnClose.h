// The orderly close of an RFB connection.
//
// Besides the exception's text and type name it carries the close flags and
// an owned copy of the whole reason text, which may be longer than the 255
// bytes that the exception's own text keeps.
//
// Flags in use: 3 for errors converted from other exceptions (and a peer
// that stops answering keep-alives), 13 for refused or failed security, and
// FROM_PEER with the two peer bits for a close that the peer sent.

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
  // The same with a type name of the close's own.
  ConnClose(const char* text, const char* type, int flags);
  ConnClose(const ConnClose& other);
  ConnClose& operator=(const ConnClose& other);
  ~ConnClose() override;

  // The close that another error becomes: its text and type name, flags 3
  // and no reason. A ConnClose (or a class derived from it) is copied
  // exactly.
  static ConnClose fromException(const plat::Exception& e);

  int flags;
  // new[] copy of the close text, or null.
  char* reason;
};

}  // namespace rfb

#endif
