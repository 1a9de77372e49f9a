// Security objects of RFB 5 as the tests (and the RFB 5 fuzz target) supply
// them, registered in the test build only.
//
// FixedKeySuite: a cipher suite whose key exchange is one message 23 each
// way, a U16 length and that many bytes of "share" (the server's is fixed),
// and whose premaster secret is a fixed test value; the exchange transcript
// is the client's share followed by the server's. It has no record layer, so
// the cipher core's key changes and digests are all that prove the keys.
//
// TestAuths: authentication methods scripted per number. The password
// method reads U8-prefixed user name and password from message 24 and
// answers one byte (1 accepted, 0 refused).

#ifndef TESTS_LIBS_RFB_SUPPORT_V5SECURITY_H
#define TESTS_LIBS_RFB_SUPPORT_V5SECURITY_H

#include <map>
#include <set>
#include <string>

#include "libs/rfb/SAuth.h"
#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/SCipher.h"
#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/U16List.h"

namespace testsupport {

// The test premaster secret and the server's share.
extern const unsigned char fixedPremaster[32];
extern const char fixedServerShare[];
// The one password that the password method accepts.
extern const char testPassword[];

class TestSession : public rfb::SSession {
public:
  TestSession(bool allowed, const char* name = nullptr);
  bool accessAllowed() override;

  bool allowed;
};

class FixedKeySuite : public rfb::SCipher {
public:
  FixedKeySuite(int suite, rfb::SConnection* conn, rfb::SecVerifier* verifier = nullptr);
  bool processMsg() override;
};

class TestCiphers : public rfb::SCipherFactoryMgr {
public:
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override;
  void listSuites(rfb::U16List& out, const std::set<plat::String>& flags) override;
  bool suiteUsable(int suite, const rfb::CipherSuiteRecordList& records,
                   rfb::SConnection* conn) override;

  rfb::U16List listed{0x0202, 0x0303};
  // Listed but unusable with any client.
  rfb::U16List unusable;
  // Given to every suite made; not owned.
  rfb::SecVerifier* verifier = nullptr;
};

class TestAuths : public rfb::SAuthFactoryMgr {
public:
  enum Behaviour {
    // Checks the password, leaves its session and finishes.
    Password,
    // Finishes without a result.
    DoneNoResult,
    // Finishes with a session that refuses access.
    DoneRefused,
    // Deals with the message but does not finish.
    NotDone,
    // Raises a protocol error for its payload.
    Malformed,
  };

  rfb::SAuth* create(int method, rfb::SConnection* conn, rfb::ByteRange offer) override;
  bool prepareOffer(int method, rfb::SConnection* conn, rdr::OutStream& offerData) override;
  void listMethods(rfb::U16List& out, const std::set<plat::String>& flags) override;
  rfb::SSession* preAuthenticatedSession(const std::set<plat::String>& flags) override;

  rfb::U16List methods{1};
  // Methods not named here use Password.
  std::map<int, Behaviour> behaviour;
  std::set<int> retry;
  // Offer data per method; the methods in hidden are not offered.
  std::map<int, std::string> offerData;
  std::set<int> hidden;
  bool preAuthenticated = false;
  // What the last create was given.
  std::string lastOffer;
};

}  // namespace testsupport

#endif
