#include "libs/sso/SSecTypeSSO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SecTypeRA2.h"
#include "libs/sso/SSecTypeSSOFactory.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/sso/support/ScriptedAcceptor.h"
#include "tests/libs/sso/support/SsoWire.h"
#include "tests/support/RecordingLogger.h"

// The client end is the RA2 exchange itself, which serves either end, with
// the single sign-on steps written and read by the test inside its
// streams.

namespace {

using ssotest::attempt;
using ssotest::Bytes;
using ssotest::operator+;
using ssotest::str8;
using ssotest::token;
using ssotest::u16;
using ssotest::u32;

std::string english(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

// The client's package list of the security types: U32 count and names.
Bytes packages(const std::vector<std::string>& names)
{
  Bytes b = u32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names)
    b = b + str8(n);
  return b;
}

struct SsoLink : testsupport::LinkedConnections {
  explicit SsoLink(int type, bool withVerifier = true)
      : type(type), serverKeys(&ra4test::rsaKey(1024)), clientKeys(&ra4test::rsaKey(768))
  {
    sso.reset(new sso::SSecTypeSSO(type, &server, &acceptors, withVerifier ? &verifier : nullptr,
                                   &serverKeys, nullptr));
    peer.reset(new rfbsec::SecTypeRA2(type, &client, &clientKeys, nullptr));
  }

  // Runs the server; true once it has finished. A close is kept.
  bool run()
  {
    try {
      done = sso->processMsg();
    } catch (plat::Exception& e) {
      failure = std::string(e.type) + ": " + e.text;
    }
    return done;
  }
  // The RA2 exchange; then the server offers single sign-on version 1.
  void exchange()
  {
    for (int i = 0; i < 6 && !peer->processMsg(); i++)
      run();
    ASSERT_TRUE(peer->processMsg());
    run();
    ASSERT_EQ(take(), Bytes{1});
  }
  void put(const Bytes& b)
  {
    peer->aos->writeBytes(b.data(), static_cast<int>(b.size()));
    peer->aos->flush();
    run();
  }
  // What the server sent inside the encrypted stream since the last call.
  Bytes take()
  {
    Bytes b;
    rdr::InStream* in = peer->ais.get();
    while (in->check(false, 1)) {
      b.push_back(in->readU8());
      in->checkpoint();
    }
    return b;
  }

  int type;
  ssotest::ScriptedAcceptorFactory acceptors;
  testsupport::AccountVerifier verifier;
  ra4test::KeyProvider serverKeys;
  ra4test::KeyProvider clientKeys;
  std::unique_ptr<sso::SSecTypeSSO> sso;
  std::unique_ptr<rfbsec::SecTypeRA2> peer;
  std::string failure;
  bool done = false;
};

TEST(SSecTypeSSOTest, TokensUntilASession)
{
  testsupport::LogCapture capture("SSecTypeSSO:test:100");
  SsoLink link(11);
  link.exchange();
  link.put(Bytes{1} + packages({"NTLM", "Kerberos"}));
  EXPECT_EQ(link.take(), attempt("Kerberos", "HOST/sso.test"));

  link.put(token("more:abc"));
  EXPECT_EQ(link.take(), token("abc"));
  // A token split over several writes is processed once, when complete.
  Bytes t = token("ok:alice:fin");
  link.put(Bytes(t.begin(), t.begin() + 1));
  link.put(Bytes(t.begin() + 1, t.begin() + 5));
  EXPECT_FALSE(link.done);
  link.put(Bytes(t.begin() + 5, t.end()));
  EXPECT_EQ(link.take(), token("fin") + u16(0));
  EXPECT_TRUE(link.done) << link.failure;
  ASSERT_NE(link.server.session, nullptr);
  EXPECT_STREQ(link.server.session->getName(), "alice");
  EXPECT_EQ(link.acceptors.events,
            (std::vector<std::string>{"create Kerberos", "token Kerberos more:abc",
                                      "token Kerberos ok:alice:fin", "delete Kerberos"}));
  // Encrypted types keep the EAX streams.
  EXPECT_EQ(link.server.is, link.sso->ra2.ais.get());
  std::vector<std::string> lines = testsupport::testLogger().textsOf("SSecTypeSSO");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"RA2 setup complete", "SSO client chose version 1, my version 1",
                                      "SSO client supports 2 packages, server supports 1",
                                      "SSO client package \"NTLM\"",
                                      "SSO client package \"Kerberos\"", "SSO trying: Kerberos",
                                      "SSO principal: HOST/sso.test"}));
}

TEST(SSecTypeSSOTest, FallBackToUserNameAndPassword)
{
  struct Case {
    const char* what;
    std::vector<std::string> client;
    std::vector<std::string> tokens;  // "" gives the package up
    Bytes beforeFallback;
  } cases[] = {
      {"no package in common", {"NTLM", "kerberos"}, {}, {}},
      {"the client gives up", {"Kerberos"}, {""}, attempt("Kerberos", "HOST/sso.test")},
      {"a failure of the only package",
       {"Kerberos"},
       {"fail"},
       attempt("Kerberos", "HOST/sso.test") + u16(0xffff)},
      {"a refused login ends single sign-on",
       {"Kerberos", "Kerberos"},
       {"refuse"},
       attempt("Kerberos", "HOST/sso.test") + u16(0xffff)},
      {"a session that refuses access",
       {"Kerberos", "Kerberos"},
       {"deny:bob"},
       attempt("Kerberos", "HOST/sso.test") + u16(0xffff)},
      {"a repeated name is tried again",
       {"Kerberos", "Kerberos"},
       {"fail", "fail"},
       attempt("Kerberos", "HOST/sso.test") + u16(0xffff) + attempt("Kerberos", "HOST/sso.test") +
           u16(0xffff)},
  };
  for (const Case& c : cases) {
    for (const char* password : {"wonderland", "wrong"}) {
      SCOPED_TRACE(std::string(c.what) + " " + password);
      SsoLink link(11);
      link.exchange();
      link.put(Bytes{1} + packages(c.client));
      for (const std::string& t : c.tokens)
        link.put(t.empty() ? u16(0xffff) : token(t));
      EXPECT_EQ(link.take(), c.beforeFallback + str8(""));
      EXPECT_FALSE(link.done);
      // No session waits on the connection for the fall-back, not even one
      // that a token made and access refused; a fall-back cut short leaves
      // none either.
      EXPECT_EQ(link.server.session, nullptr);
      link.put(str8("alice"));
      EXPECT_EQ(link.server.session, nullptr);
      link.put(str8(password));
      EXPECT_EQ(link.acceptors.live, 0);
      if (std::string(password) == "wonderland") {
        EXPECT_TRUE(link.done) << link.failure;
        ASSERT_NE(link.server.session, nullptr);
        EXPECT_STREQ(link.server.session->getName(), "alice");
      } else {
        EXPECT_EQ(link.failure, "AuthFailure: " + english("rfbsec_bad_userpasswd"));
        EXPECT_EQ(link.server.session, nullptr);
      }
    }
  }
}

TEST(SSecTypeSSOTest, FallBackFailures)
{
  // Without a verifier the fall-back cannot succeed.
  {
    SsoLink link(11, false);
    link.exchange();
    link.put(Bytes{1} + packages({"NTLM"}));
    EXPECT_EQ(link.take(), str8(""));
    link.put(str8("alice") + str8("wonderland"));
    EXPECT_EQ(link.failure, "AuthFailure: Single sign-on failed");
  }
  // An error of the verifier is the generic failure.
  {
    SsoLink link(11);
    link.verifier.error.reset(new plat::Exception("no database"));
    link.exchange();
    link.put(Bytes{1} + packages({"NTLM"}));
    link.take();
    link.put(str8("alice") + str8("wonderland"));
    EXPECT_EQ(link.failure, "AuthFailure: " + english("rfb_error_auth_error"));
  }
  // The ne types go back to plain streams before the failure is raised.
  {
    SsoLink link(12);
    link.exchange();
    link.put(Bytes{1} + packages({"NTLM"}));
    link.take();
    link.put(str8("alice") + str8("wrong"));
    EXPECT_EQ(link.failure, "AuthFailure: " + english("rfbsec_bad_userpasswd"));
    EXPECT_EQ(link.server.is, &link.c2s);
    EXPECT_EQ(link.server.os, &link.s2c);
  }
}

TEST(SSecTypeSSOTest, TheRTypesRenewTheKeysAfterSingleSignOn)
{
  SsoLink link(134);
  link.exchange();
  link.put(Bytes{1} + packages({"Kerberos"}));
  link.take();
  link.put(token("ok:alice"));
  // U16 0, then the server's nonce for the new keys.
  Bytes sent = link.take();
  ASSERT_EQ(sent.size(), 2u + 32u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 2), u16(0));
  EXPECT_FALSE(link.done);
  plat::MBuf<unsigned char> serverNonce(true);
  serverNonce.assignConcat(32, sent.data() + 2);
  link.peer->generateNonce();
  link.put(Bytes(link.peer->localNonce.data, link.peer->localNonce.data + 32));
  link.peer->deriveKeys(serverNonce);
  EXPECT_TRUE(link.done) << link.failure;
  // Both sides now use the renewed keys.
  link.server.os->writeBytes("pong", 4);
  link.server.os->flush();
  EXPECT_EQ(link.take(), (Bytes{'p', 'o', 'n', 'g'}));
}

TEST(SSecTypeSSOTest, BadVersionOrPackageCountEndsTheConnection)
{
  struct Case {
    Bytes sent;
    std::string failure;
  } cases[] = {
      {Bytes{2}, ": Unsupported SSO version 2"},
      {Bytes{1} + u32(0), "ProtocolError: RFB protocol error: Bad number of SSO packages 0"},
      {Bytes{1} + u32(1024), "ProtocolError: RFB protocol error: Bad number of SSO packages 1024"},
  };
  for (const Case& c : cases) {
    SsoLink link(131);
    link.exchange();
    link.put(c.sent);
    EXPECT_EQ(link.failure, c.failure);
  }
  SsoLink link(131);
  link.exchange();
  link.put(Bytes{1} + u32(1023));
  EXPECT_EQ(link.failure, "");
}

// What a client makes the type hold between its steps is told to whoever
// bounds it: the names it asks to be tried, and a token that comes in
// pieces, until the token is consumed.
TEST(SSecTypeSSOTest, WhatTheClientMakesItHoldCountsUntilItIsUsed)
{
  SsoLink link(11);
  link.exchange();
  long before = link.sso->heldBytes();
  link.put(Bytes{1} + packages(std::vector<std::string>(1023, "Kerberos")));
  EXPECT_EQ(link.take(), attempt("Kerberos", "HOST/sso.test"));
  long listed = link.sso->heldBytes();
  EXPECT_GE(listed - before, 1022 * 32);

  Bytes t = token(std::string(60000, 'x'));
  link.put(Bytes(t.begin(), t.begin() + 40000));
  EXPECT_GE(link.sso->heldBytes() - listed, 60000);
  link.put(Bytes(t.begin() + 40000, t.end()));
  EXPECT_EQ(link.acceptors.events.size(), 2u);
  EXPECT_EQ(link.sso->heldBytes(), listed);
  // A name tried is held no longer.
  link.put(u16(0xffff));
  EXPECT_EQ(link.take(), attempt("Kerberos", "HOST/sso.test"));
  EXPECT_LT(link.sso->heldBytes(), listed);
  EXPECT_EQ(link.failure, "");
}

TEST(SSecTypeSSOFactoryTest, RegistersTheSixTypesWhileItLives)
{
  rfbsec::SSecTypeFactoryMgr registry;
  registry.allow256 = true;
  ssotest::ScriptedAcceptorFactory acceptors;
  testsupport::AccountVerifier verifier;
  ra4test::KeyProvider keys(&ra4test::rsaKey(1024));
  {
    sso::SSecTypeSSOFactory factory(&registry, &acceptors, &verifier, &keys, nullptr);
    for (int type : {14, 134, 11, 131, 12, 132})
      EXPECT_EQ(registry.getFactory(type, {}), &factory) << type;
    EXPECT_EQ(registry.getFactory(5, {}), nullptr);
    EXPECT_TRUE(factory.usesVerifier(&verifier));

    plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
    testsupport::RecordingCallback cb;
    testsupport::TestConnection conn(&cb);
    rdr::MemIoStream in;
    conn.is = &in;
    conn.os = &in;
    registry.offers = {132};
    std::unique_ptr<rfb::SSecType> t(registry.create(132, &conn, {}));
    EXPECT_NE(dynamic_cast<sso::SSecTypeSSO*>(t.get()), nullptr);
    EXPECT_STREQ(t->getName(), "SSOne_256");
  }
  for (int type : {14, 134, 11, 131, 12, 132})
    EXPECT_EQ(registry.getFactory(type, {}), nullptr) << type;
}

}  // namespace
