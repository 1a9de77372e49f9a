// The message handler of a connection's protocol version, as far as the
// connection itself deals with it: whether a keep-alive Sync may be sent.
// The version layers derive from it and read the peer's messages.

#ifndef LIBS_RFB_PROTO_H
#define LIBS_RFB_PROTO_H

namespace rfb {

class Proto {
public:
  virtual ~Proto() {}
  // The base never allows a keep-alive Sync; versions that carry Sync
  // messages say when they may be sent.
  virtual bool canSendSync() { return false; }
};

}  // namespace rfb

#endif
