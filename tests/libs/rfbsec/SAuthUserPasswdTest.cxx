// Authentication method 1 in an RFB 5 exchange of the test suite, chosen
// from the registry through its factory, against a verifier of test
// accounts.

#include "libs/rfbsec/SAuthUserPasswd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SAuthUserPasswdFactory.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Pipe.h"
#include "tests/libs/rfb/support/V5Security.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"
#include "tests/support/RecordingLogger.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A field of method 1: the text, a zero byte, and zeros to 256 bytes; or
// 256 bytes of text without a zero.
Bytes field(const std::string& text)
{
  Bytes b(text.begin(), text.end());
  b.resize(256, 0);
  return b;
}

Bytes credentials(const std::string& user, const std::string& password)
{
  Bytes b = field(user);
  Bytes p = field(password);
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A server connection under RFB 5 whose only method is the factory's, up to
// the point where the client has chosen it.
struct MethodPipe {
  MethodPipe()
  {
    auths.offers = {1};
    pipe.cb.ciphers = &ciphers;
    pipe.cb.auths = &auths;
    pipe.cb.accept = false;
  }

  void send(const Bytes& bytes)
  {
    pipe.send(bytes);
    client.receive(pipe.takeOutput());
  }

  // The offer of method 1 as the client received it: its offer data.
  Bytes toChoice()
  {
    testsupport::toMethodOffer(pipe, client);
    EXPECT_EQ(client.received.size(), 1u);
    Bytes offer = client.received.at(0).body;
    send(client.choose(1));
    EXPECT_EQ(proto()->secState, rfb::SProtoV5::AuthExchange);
    return offer;
  }

  // Message 24 with the given payload; an error is returned as the close
  // it becomes (flags -1 when none was raised).
  rfb::ConnClose answer(const Bytes& payload)
  {
    try {
      send(client.message(24, payload));
    } catch (plat::Exception& e) {
      return rfb::ConnClose::fromException(e);
    }
    return rfb::ConnClose("", -1);
  }

  rfb::SProtoV5* proto() { return static_cast<rfb::SProtoV5*>(pipe.conn.proto); }

  testsupport::ServerPipe pipe{"5.0"};
  testsupport::TestCiphers ciphers;
  testsupport::AccountVerifier verifier;
  rfbsec::SAuthFactoryMgr auths;
  rfbsec::SAuthUserPasswdFactory factory{&auths, &verifier};
  testsupport::V5Client client;
};

const char* const refused = "Either the username was not recognised, or the password was incorrect";

}  // namespace

TEST(SAuthUserPasswdTest, AcceptedCredentialsBecomeTheSession)
{
  MethodPipe m;
  // The offer carries the method's data: user name and password required.
  Bytes offer = m.toChoice();
  EXPECT_EQ(Bytes(offer.end() - 2, offer.end()), (Bytes{1, 1}));
  EXPECT_EQ(m.answer(credentials("alice", "wonderland")).flags, -1);
  EXPECT_EQ(m.pipe.conn.state, rfb::SConnection::RFBSTATE_QUERYING);
  ASSERT_NE(m.pipe.conn.session, nullptr);
  EXPECT_STREQ(m.pipe.conn.session->getName(), "alice");
  EXPECT_EQ(m.verifier.lastPassword, "wonderland");
}

TEST(SAuthUserPasswdTest, FieldsAndNames)
{
  std::string longest(255, 'n');
  struct Case {
    const char* what;
    Bytes payload;
    // What the verifier was given, when it ran.
    const char* user;
    bool accepted;
  } cases[] = {
      {"255-byte name with its zero in the last byte", credentials(longest, "pw"),
       longest.c_str(), true},
      // Each bad sequence becomes U+FFFD.
      {"invalid UTF-8 in the name", credentials("a\xff" "b\xc3", "pw"), "a\xef\xbf\xbd" "b\xef\xbf\xbd",
       false},
      {"password as received, up to its zero", credentials("alice", std::string("wonderland\0x", 12)),
       "alice", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MethodPipe m;
    m.verifier.accounts[longest] = "pw";
    m.toChoice();
    rfb::ConnClose result = m.answer(c.payload);
    EXPECT_EQ(m.verifier.lastUser, c.user);
    EXPECT_EQ(result.flags, c.accepted ? -1 : 13) << result.text;
  }
}

TEST(SAuthUserPasswdTest, FailuresAndTheirCloses)
{
  testsupport::LogCapture capture("SAuthUserPasswd:test:100,SProtoV5:test:100");
  const char* authError = "An authentication error occurred.  See the Qel Server error log for "
                          "details.";
  // A malformed payload is the method's protocol error, which the handler
  // reports to the client as the generic authentication error.
  const char* notTerminated = "Auth error: [ProtocolError] RFB protocol error: strings not "
                              "terminated";
  Bytes passwordUnterminated = field("alice");
  passwordUnterminated.resize(512, 'p');
  // The message ends inside the password field, whose zero has come.
  Bytes shortPayload = credentials("alice", "wonderland");
  shortPayload.resize(300);
  struct Case {
    const char* what;
    Bytes payload;
    bool needUser;
    plat::Exception* error;
    const char* text;
    const char* type;
    int flags;
    const char* logName;
    const char* logged;
  } cases[] = {
      {"name without its zero", Bytes(512, 'u'), true, nullptr, authError, "AuthFailure", 13,
       "SProtoV5", notTerminated},
      {"password without its zero", passwordUnterminated, true, nullptr, authError, "AuthFailure",
       13, "SProtoV5", notTerminated},
      {"payload shorter than its 512 bytes", shortPayload, true, nullptr, authError, "AuthFailure",
       13, "SProtoV5", "Auth error: [EndOfMsg] End of message"},
      {"wrong password", credentials("alice", "rabbit"), true, nullptr, refused, "AuthFailure", 13,
       "SAuthUserPasswd", "Failed authentication attempt for user \"alice\""},
      {"name that the verifier does not ask for", credentials("alice", "wonderland"), false,
       nullptr, "Unexpected username provided", "UnexpectedUser", 3, nullptr, nullptr},
      {"verifier error", credentials("alice", "wonderland"), true,
       new plat::SystemException("shadow unreadable", 13), authError, "AuthFailure", 13,
       "SAuthUserPasswd", "Auth error: [System] shadow unreadable: Permission denied (13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::testLogger().lines.clear();
    MethodPipe m;
    m.verifier.needUser = c.needUser;
    m.verifier.error.reset(c.error);
    m.toChoice();
    rfb::ConnClose result = m.answer(c.payload);
    EXPECT_STREQ(result.text, c.text);
    EXPECT_STREQ(result.type, c.type);
    EXPECT_EQ(result.flags, c.flags);
    EXPECT_EQ(m.pipe.conn.session, nullptr);
    if (c.logged) {
      std::vector<std::string> lines = testsupport::testLogger().textsOf(c.logName);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.logged);
    }
    for (const testsupport::LogLine& line : testsupport::testLogger().lines)
      EXPECT_EQ(line.text.find("wonderland"), std::string::npos);
  }
}

TEST(SAuthUserPasswdTest, FactoryRegistersAndAnswersForItsVerifier)
{
  testsupport::AccountVerifier verifier, other;
  rfbsec::SAuthFactoryMgr registry;
  {
    rfbsec::SAuthUserPasswdFactory factory(&registry, &verifier);
    EXPECT_EQ(registry.getFactory(1), &factory);
    EXPECT_TRUE(factory.usesVerifier(&verifier));
    EXPECT_FALSE(factory.usesVerifier(&other));
    EXPECT_FALSE(factory.passwordOptional());

    verifier.needUser = false;
    rdr::MemOutStream offer;
    EXPECT_TRUE(factory.prepareOffer(1, nullptr, offer));
    EXPECT_EQ(Bytes(offer.data(), offer.data() + offer.length()), (Bytes{0, 1}));
  }
  EXPECT_EQ(registry.getFactory(1), nullptr);
}
