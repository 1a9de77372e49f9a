// The client end of an RFB connection whose security phase a fuzz target
// relays to the root coprocess: it runs the key exchange as a real client
// does, so that what the input supplies afterwards (credentials, tokens,
// the closing steps) arrives under keys that the server accepts.
//
// Before version 5 it chooses an RA2 or single sign-on security type and
// runs the RA2 exchange; afterwards it sends what it is given through its
// EAX stream and reads nothing more. With version 5 it offers one RA4
// cipher suite, runs the RA4 exchange and the cipher core's key
// confirmation, and then goes on reading: it answers every key change of
// the server (the renewal after authentication among them) and drops the
// other messages; what it is given goes out as one message each.
//
// The exchange's own pieces serve this side (they are written for either
// end); the client's RSA key is one the caller holds.

#ifndef FUZZ_SUPPORT_RFBCLIENT_H
#define FUZZ_SUPPORT_RFBCLIENT_H

#include <memory>
#include <string>

#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/rfb/CipherCore.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/U16List.h"

namespace crypto {
class RsaPrivateKeyGetter;
}
namespace rfbsec {
class CipherAesGcm;
class CipherAesGcmHmacSha1;
class CipherRA4;
class SecTypeRA2;
}  // namespace rfbsec

namespace fuzzsupport {

class RfbClient : private rfb::CipherCoreCallback {
public:
  // major.minor: 3.7 to 4.1 with `choice` a security type of the RA2 or
  // single sign-on families, or 5.0 with `choice` an RA4 cipher suite.
  // key is not owned.
  RfbClient(int major, int minor, int choice, crypto::RsaPrivateKeyGetter* key);
  ~RfbClient() override;
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;

  // The client's first bytes.
  std::string start();
  // Takes the server's bytes and returns the client's answer to them,
  // empty when it has none. A server that breaks the protocol raises
  // plat::Exception; the client is of no use afterwards.
  std::string receive(const std::string& bytes);
  // Bytes of the input: before version 5 through the EAX stream once there
  // is one, with version 5 one message (its type first) in the current
  // record layer. Returns what goes to the server.
  std::string send(const std::string& plain);
  // Whether the key exchange has completed.
  bool secure() const { return secured; }

private:
  // Reads and writes whatever streams the exchange has put on it.
  class Streams : public rfb::SConnection {
  public:
    Streams() : rfb::SConnection(&callback) {}
    void suspendMsgs(bool) override {}
    rfb::SConnCallback callback;
  };

  // Frames messages as an RFB 5 client does, on the streams' current
  // output.
  class Writer : public rfb::MsgWriter {
  public:
    explicit Writer(Streams* streams);
    rdr::OutStream* startMsg(int type) override;
    void endMsg(bool flush) override;
    void rawMsg(const std::string& body);

    Streams* streams;
    rdr::OutStreamV4 framed;

  private:
    void follow();
  };

  void setOutgoingKeys() override;
  void checkLevel(int level) override;
  rfb::MsgWriter* getWriter() override;

  std::string takeOutput();
  void receivePreV5();
  void receiveV5();
  void handleV5(int type, rdr::InStream& body);
  void keyExchangeFinished();

  int major;
  int choice;
  crypto::RsaPrivateKeyGetter* key;
  bool secured;
  Streams streams;
  rdr::MemIoStream fromServer;
  rdr::MemOutStream toServer;

  // Before version 5: whether the server's list of types has been read.
  bool listRead;
  std::unique_ptr<rfbsec::SecTypeRA2> ra2;

  // Version 5.
  Writer writer;
  rdr::InStreamV4 framedIn;
  std::string clientRandom;
  rfb::U16List offered;
  std::unique_ptr<rfb::CipherCore> core;
  std::unique_ptr<rfbsec::CipherRA4> ra4;
  std::unique_ptr<rfbsec::CipherAesGcm> gcm;
  std::unique_ptr<rfbsec::CipherAesGcmHmacSha1> gcmHmac;
  bool digestNext;
};

}  // namespace fuzzsupport

#endif
