// The server's object for the RFB 5 cipher suite in use on one connection.
// It is both a security object and the owner that its cipher core calls
// back; a concrete suite adds its key exchange and record layers.

#ifndef LIBS_RFB_SCIPHER_H
#define LIBS_RFB_SCIPHER_H

#include "libs/rfb/CipherCore.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/SSecurity.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class SecVerifier;
class SProto;

class SCipher : public SSecurity, public CipherCoreCallback {
public:
  // verifier may be null and is not owned.
  SCipher(int suite, SConnection* conn, SecVerifier* verifier);
  ~SCipher() override;

  bool isEncrypted() override;
  int keyBits() override;
  const char* getName() override;
  const char* getDescription() override;
  // The randoms are 32 bytes each; every copy replaces the core's buffer.
  virtual void setCookies(int clientRandomLen, const unsigned char* clientRandom,
                          int serverRandomLen, const unsigned char* serverRandom,
                          int transcriptLen, const unsigned char* transcript);
  // Suites with a record layer install new incoming keys here.
  virtual void setIncomingKeys();
  // Handles the suite's key-exchange message from inStream: false while
  // more input is needed, true once it has been handled.
  virtual bool processMsg() = 0;
  virtual void authComplete();
  // A subclass appends its own state after the core's.
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);
  // The base knows only the level in force: announcing it again is a key
  // refresh, anything else is refused.
  void checkLevel(int level) override;
  // The transcript that the core keeps until the peer's first digest: it
  // holds the client's whole cipher-suite message.
  long heldBytes() const override;
  MsgWriter* getWriter() override;

  // For the subclass once the core holds the master secrets: starts
  // encryption and tells the driving handler.
  void keyExchangeDone();
  // Possibly null before a handler exists.
  SProto* getProto();

  CipherCore core;
  // Not owned; may be null.
  SecVerifier* verifier;
  // The handler's input stream when the cipher was made; not owned.
  rdr::InStream* inStream;
};

}  // namespace rfb

#endif
