// The server end of an RFB connection. It offers a protocol version, reads
// the client's, creates the message handler of the negotiated version and
// then drives the connection through its states: security, the owner's
// decision whether to accept the authenticated client, ClientInit, extension
// negotiation and normal operation. Client messages that the handler decodes
// come back here and go, with some bookkeeping, to the owner's callback.
//
// Its state record extends the connection's, so that a connection can be
// carried between processes.

#ifndef LIBS_RFB_SCONNECTION_H
#define LIBS_RFB_SCONNECTION_H

#include <cstdint>
#include <vector>

#include "libs/rfb/Connection.h"

namespace plat {
class EnumParameter;
}
struct Point;
struct Rect;

namespace rfb {

class SConnCallback;
class SMsgWriter;
class SProto;
class SSecurity;
class SSession;

class SConnection : public Connection {
public:
  enum {
    RFBSTATE_VERSION = 1,
    RFBSTATE_SECURITY,
    RFBSTATE_QUERYING,
    RFBSTATE_CLIENT_INIT,
    RFBSTATE_INIT_EXTS,
    RFBSTATE_RUNNING,
    RFBSTATE_CLOSING,
  };

  // The version in use comes from ProtocolVersion; nothing is sent.
  explicit SConnection(SConnCallback* cb);
  ~SConnection() override;

  // Never throws: failures while telling the client are dropped.
  void close(const ConnClose& cc) override;
  MsgWriter* readyWriter() override;
  MsgWriter* getWriter() override;
  Proto* getProto() override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  void extensionsNegotiated() override;
  virtual void unserialize(rdr::InStream& in);
  virtual void serialize(rdr::OutStream& out);

  // Offers the version in use and waits for the client's.
  void start();
  // One step of the current state: true when the caller should call again,
  // false when more input is needed or the connection is closing.
  bool processMsg();
  bool processVersion();
  // Replaces the handler by one for the version in use.
  void chooseProto();
  void securityCompleted();
  void queryConnection();
  // The owner accepts the client (only while querying).
  void authSuccess();
  void clientInit(bool shared);
  void initDone();

  void setPixelFormat(const PixelFormat& pf);
  void setEncodings(int count, const int32_t* encodings);
  void framebufferUpdateRequest(const Rect& r, bool incremental, bool secondFlag);
  void keyEvent(unsigned key, bool down);
  void pointerEvent(const Point& pos, int buttonMask, bool flag);

  SSecurity* getSecurity();
  // Installs p without deleting the handler it replaces, which is returned.
  SProto* swapProto(SProto* p);
  // The security types that the attached extensions add to the offer.
  void addExtensionSecTypes(std::vector<int>& types);
  SConnCallback* scb() const;

  // ProtocolVersion: the version offered; empty for the highest.
  static plat::EnumParameter& protocolVersion();

  // Owned.
  SProto* proto;
  // Owned; set by the security types.
  SSession* session;
  int state;
  int32_t preferredEncoding;
  int32_t preferredLosslessEncoding;
  int32_t alphaCursorEncoding;
  bool colourMapReady;
};

}  // namespace rfb

#endif
