// The security phase as the X server and the root coprocess run it, in one
// process: two named-message channels on the ends of a socket pair, the
// coprocess's end serving "SecIpc" with registries of the test's own, and
// the X server's end sending the requests and relay messages and keeping
// the bodies of the messages that come back under the reply name.
//
// The registries hold the RA2 types (with a key of 1024 bits) and a test
// security type under two numbers: 2 (which an RFB 3.3 client can be given)
// and 30 (which it cannot). After a one-byte greeting it reads a user name and a password, each an 8-bit
// length and its bytes, marks the phase done and asks the verifier; a
// refusal is an rfb::AuthFailure. Its hand-over state is a marker and the
// user name it read. The verifier accepts the password "pw" under any
// name (reporting a 300-byte name for "renamed-long"), throws a system
// error for the password "broken", and the user name "flood"
// makes the type write more than the coprocess holds for a client.

#ifndef TESTS_LIBS_SVR_SUPPORT_SECPHASERELAY_H
#define TESTS_LIBS_SVR_SUPPORT_SECPHASERELAY_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/String.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactory.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/rfbsec/UserPasswdVerifier.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/StreamBytes.h"

namespace svrtest {

// The number of the test type that an RFB 3.3 client cannot be given.
const int plainType = 30;

class TestVerifier : public rfbsec::UserPasswdVerifier {
public:
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  rfb::SSession* verify(rfb::SConnection* conn, const char* user, const char* password) override;
};

class PlainSecType : public rfb::SSecType {
public:
  PlainSecType(int type, rfb::SConnection* conn, rfbsec::UserPasswdVerifier* verifier);
  bool processMsg() override;
  void serialize(rdr::OutStream& out) override;
  void unserialize(rdr::InStream& in) override;

  rfbsec::UserPasswdVerifier* verifier;
  bool greeted;
  // The name read, or the one the hand-over state carried.
  std::string user;
};

class PlainSecTypeFactory : public rfbsec::SSecTypeFactory {
public:
  PlainSecTypeFactory(rfbsec::SSecTypeFactoryMgr* registry, rfbsec::UserPasswdVerifier* verifier);
  rfb::SSecType* create(int type, rfb::SConnection* conn) override;
  bool passwordOptional() override { return false; }

  rfbsec::UserPasswdVerifier* verifier;
};

// The test type's client bytes for a user name and password.
Bytes credentials(const std::string& user, const std::string& password);

// The body of a "SecIpc" request: the reply name, the state record of a
// connection that agreed on major.minor, the flags, and the offer lists
// (security types; cipher suites and auth methods when given; the
// "skipAuth" lists empty).
Bytes secIpcRequest(const std::string& replyName, int major, int minor, const rfb::U16List& types,
                    const rfb::U16List& suites = {}, const rfb::U16List& methods = {},
                    const std::set<plat::String>& flags = {});
// The same with a state record of the caller's, whose versions it sets.
Bytes secIpcRequest(const std::string& replyName, rfb::Connection& record, int major, int minor,
                    const rfb::U16List& types, const std::set<plat::String>& flags = {});

// What came back for one relay message.
struct Answer {
  bool answered = false;
  bool finished = false;
  Bytes forClient;
  // Present after finished 1.
  bool hasOutcome = false;
  int outcome = 0;
  Bytes outcomeBody;
};

// The outcome message 3, taken apart.
struct Closed {
  std::string reason;
  std::string type;
  int flags = -1;
};
Closed closedOf(const Answer& a);

// The coprocess's channel and the X server's on the two ends of a new socket
// pair; returns the X server's descriptor.
int connectChannels(std::unique_ptr<io::MsgIpc>& coprocess, std::unique_ptr<io::MsgIpc>& xserver);

class SecPhaseRelay {
public:
  SecPhaseRelay();
  ~SecPhaseRelay();
  SecPhaseRelay(const SecPhaseRelay&) = delete;
  SecPhaseRelay& operator=(const SecPhaseRelay&) = delete;

  // The request body of "SecIpc" under the fixture's reply name.
  Bytes request(int major, int minor, const rfb::U16List& types) const
  {
    return secIpcRequest(replyName, major, minor, types);
  }
  // Sends a "SecIpc" body and lets the coprocess's end handle it; an error
  // of the handling is returned as its text ("" when none).
  std::string start(const Bytes& body);
  std::string start(int major, int minor, const rfb::U16List& types)
  {
    return start(request(major, minor, types));
  }
  // Sends one relay message (abort byte, client bytes), lets the coprocess
  // handle it and collects what came back: nothing, an answer, or an
  // answer with the outcome.
  Answer relay(const Bytes& client, uint8_t abort = 0);
  // Whether anything is waiting at the X server's end.
  bool pending();

  std::string replyName;
  TestVerifier verifier;
  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  PlainSecTypeFactory factory;
  ra4test::KeyProvider serverKeys;
  rfbsec::SSecTypeRA2Factory ra2Factory;
  std::unique_ptr<io::MsgIpc> coprocess;
  std::unique_ptr<io::MsgIpc> xserver;
  int xserverFd;

private:
  class Serving;
  class Collecting;
  std::unique_ptr<Serving> serving;
  std::unique_ptr<Collecting> collecting;
};

}  // namespace svrtest

#endif
