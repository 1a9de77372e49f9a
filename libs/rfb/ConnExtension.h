// A protocol extension that the owner of a connection attaches to it. The
// connection tells it about negotiation, the peer's extensions, Sync
// replies and messages addressed to it; the extension belongs to the owner.

#ifndef LIBS_RFB_CONNEXTENSION_H
#define LIBS_RFB_CONNEXTENSION_H

namespace rdr {
class InStream;
}

namespace rfb {

class Connection;

class ConnExtension {
public:
  virtual ~ConnExtension() {}
  // Its name on the wire.
  virtual const char* name() = 0;
  // The body of an extension message addressed to it; false when it needs
  // more input.
  virtual bool processMsg(rdr::InStream& in, Connection* conn) = 0;
  virtual void poll(Connection* conn) = 0;
  virtual void syncReplyReceived(Connection* conn, unsigned id) = 0;
  virtual void enabledChanged(Connection* conn, bool enabled) = 0;
  virtual void peerExtensionChanged(Connection* conn, const char* name, bool enabled) = 0;
  // Negotiation has begun (enable true) or the extension is being removed
  // while it runs; it answers with Connection::extensionReady.
  virtual void negotiate(Connection* conn, bool enable) = 0;
  virtual void clientInit(Connection* conn) = 0;
  // A security type that RFB 3 and 4 clients are offered in addition; 0 for
  // none.
  virtual int securityType() = 0;
};

}  // namespace rfb

#endif
