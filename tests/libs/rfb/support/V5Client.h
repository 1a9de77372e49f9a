// The client end of RFB 5 as the tests play it: it frames its messages as an
// RFB 5 client does, reads the server's, and runs a client-side cipher core
// against the server's, so that every key change and digest the server
// sends is checked by the other side of the key schedule. The key exchange
// is that of the test suite (support/V5Security.h).

#ifndef TESTS_LIBS_RFB_SUPPORT_V5CLIENT_H
#define TESTS_LIBS_RFB_SUPPORT_V5CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/rfb/CipherCore.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/U16List.h"

namespace testsupport {

// A server message that the client does not consume itself.
struct ServerMsg {
  int type;
  std::vector<uint8_t> body;
};

class V5Client : public rfb::CipherCoreCallback {
public:
  V5Client();

  // Message 21 with a fixed client random; remembered for the transcript.
  std::vector<uint8_t> cipherSuites(const rfb::U16List& offered, bool clientOrder,
                                    const rfb::CipherSuiteRecordList& records = {});
  // Message 23 of the test suite.
  std::vector<uint8_t> keyShare(const std::string& share = "client share");
  // Message 7.
  std::vector<uint8_t> choose(int method);
  // Message 24 of the password method.
  std::vector<uint8_t> password(const char* user, const char* pw);
  // Any message: the U16 type and the body in one final frame.
  std::vector<uint8_t> message(int type, const std::vector<uint8_t>& body);

  // Reads the server's bytes: its 21 sets up the client core, its 23 ends
  // the key exchange (the client then switches to encryption), and every
  // 22 goes through the core. Other messages are appended to received.
  void receive(const std::vector<uint8_t>& bytes);
  // What the client core wrote (key changes and digests), framed.
  std::vector<uint8_t> takeOutput();

  void checkLevel(int level) override;
  rfb::MsgWriter* getWriter() override;
  void peerDigestVerified(int length, const unsigned char* digest) override;

  std::vector<ServerMsg> received;
  // Null until the server has chosen a suite.
  std::unique_ptr<rfb::CipherCore> core;
  int chosenSuite = -1;
  int verifiedDigests = 0;
  std::string clientRandom;
  std::string serverRandom;

private:
  class Writer : public rfb::MsgWriter {
  public:
    Writer();
    rdr::OutStream* startMsg(int type) override;
    void endMsg(bool flush) override;

    rdr::MemOutStream out;
    rdr::OutStreamV4 framed;
  };

  void handle(int type, const std::vector<uint8_t>& body);

  Writer writer;
  std::string share;
  rfb::U16List offered;
  bool clientOrder = false;
  rfb::CipherSuiteRecordList records;
  bool digestNext = false;
};

}  // namespace testsupport

#endif
