#include "libs/sso/SAuthSSO.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/Exception.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/sso/SAuthSSOFactory.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/Trickle.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Pipe.h"
#include "tests/libs/rfb/support/V5Security.h"
#include "tests/libs/sso/support/ScriptedAcceptor.h"
#include "tests/libs/sso/support/SsoWire.h"
#include "tests/support/RecordingLogger.h"

namespace {

using ssotest::attempt;
using ssotest::Bytes;
using ssotest::names;
using ssotest::str8;
using ssotest::token;
using ssotest::u16;

std::string english(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

// How the handler closes when no method is left and no session was made.
std::string noMethods()
{
  return "[NoAuthMethods] " + english("rfb_sprotov5_no_auth_methods");
}

// An RFB 5 server whose only method is single sign-on with the scripted
// acceptor, brought to the point where the client has chosen method 4.
struct SsoPipe {
  SsoPipe()
  {
    pipe.cb.ciphers = &ciphers;
    pipe.cb.auths = &registry;
    registry.offers = {4};
  }

  rfb::SProtoV5* proto() { return static_cast<rfb::SProtoV5*>(pipe.conn.proto); }

  void send(const Bytes& bytes, bool byteByByte = false)
  {
    if (byteByByte)
      pipe.sendByteByByte(bytes);
    else
      pipe.send(bytes);
    client.receive(pipe.takeOutput());
  }
  // Sends a message 24; the error's "[type] text" when the server closed.
  std::string payload(const Bytes& body, bool byteByByte = false)
  {
    try {
      send(client.message(24, body), byteByByte);
    } catch (plat::Exception& e) {
      client.receive(pipe.takeOutput());
      return std::string("[") + e.type + "] " + e.text;
    }
    return "";
  }
  void choose()
  {
    testsupport::toMethodOffer(pipe, client);
    ASSERT_EQ(proto()->secState, rfb::SProtoV5::AuthSelect);
    send(client.choose(4));
    ASSERT_EQ(proto()->secState, rfb::SProtoV5::AuthExchange);
    client.received.clear();
  }
  // The bodies of the messages 24 received since the last call.
  std::vector<Bytes> replies()
  {
    std::vector<Bytes> v;
    for (const testsupport::ServerMsg& m : client.received)
      if (m.type == 24)
        v.push_back(m.body);
    client.received.clear();
    return v;
  }

  // The connection, and with it the method, goes first.
  ssotest::ScriptedAcceptorFactory acceptors;
  rfbsec::SAuthFactoryMgr registry;
  sso::SAuthSSOFactory factory{&registry, &acceptors};
  testsupport::TestCiphers ciphers;
  testsupport::V5Client client;
  testsupport::ServerPipe pipe{"5.0"};
};

TEST(SAuthSSOTest, TokensUntilASessionThatAllowsAccess)
{
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "whole messages");
    SsoPipe s;
    s.choose();
    EXPECT_EQ(s.payload(names({"NTLM", "Kerberos"}), byteByByte), "");
    EXPECT_EQ(s.replies(), std::vector<Bytes>{attempt("Kerberos", "HOST/sso.test")});

    EXPECT_EQ(s.payload(token("more:abc"), byteByByte), "");
    EXPECT_EQ(s.replies(), std::vector<Bytes>{token("abc")});
    // A zero-length token reaches the acceptor as such.
    EXPECT_EQ(s.payload(token(""), byteByByte), "");
    EXPECT_TRUE(s.replies().empty());

    EXPECT_EQ(s.payload(token("ok:alice:fin"), byteByByte), "");
    EXPECT_EQ(s.replies(), (std::vector<Bytes>{token("fin"), u16(0)}));
    EXPECT_EQ(s.acceptors.events,
              (std::vector<std::string>{"create Kerberos", "token Kerberos more:abc",
                                        "token Kerberos ", "token Kerberos ok:alice:fin",
                                        "delete Kerberos"}));
    EXPECT_EQ(s.proto()->secState, rfb::SProtoV5::PostAuth);
    ASSERT_NE(s.pipe.conn.session, nullptr);
    EXPECT_STREQ(s.pipe.conn.session->getName(), "alice");
  }
}

TEST(SAuthSSOTest, PackagesInTheClientsOrderUntilNoneIsLeft)
{
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::set<std::string> broken;
    std::string principal;
    std::vector<std::string> client;
    std::vector<std::string> tokens;
    std::vector<Bytes> replies;
  } cases[] = {
      {"no package in common", {"Kerberos"}, {}, "x", {"NTLM", "kerberos"}, {}, {str8("")}},
      {"no package at all", {"Kerberos"}, {}, "x", {}, {}, {str8("")}},
      {"a repeated name is tried again",
       {"Kerberos"},
       {},
       "",
       {"Kerberos", "Kerberos"},
       {"", "fail"},
       {attempt("Kerberos", ""), attempt("Kerberos", ""), u16(0xffff), str8("")}},
      {"an acceptor that cannot start is skipped",
       {"Kerberos", "Other"},
       {"Other"},
       "p",
       {"Other", "Kerberos"},
       {},
       {attempt("Kerberos", "p")}},
      {"a refused login ends the attempt",
       {"Kerberos", "Other"},
       {},
       "p",
       {"Kerberos", "Other"},
       {"refuse"},
       {attempt("Kerberos", "p"), u16(0xffff), str8("")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SsoPipe s;
    s.acceptors.packages = c.server;
    s.acceptors.broken = c.broken;
    s.acceptors.principal = c.principal;
    s.choose();
    std::vector<Bytes> got;
    // The client gives up a package with 0xFFFF, given here as "".
    std::string error = s.payload(names(c.client));
    for (const std::string& t : c.tokens) {
      std::vector<Bytes> r = s.replies();
      got.insert(got.end(), r.begin(), r.end());
      if (error.empty())
        error = s.payload(t.empty() ? u16(0xffff) : token(t));
    }
    std::vector<Bytes> r = s.replies();
    got.insert(got.end(), r.begin(), r.end());
    EXPECT_EQ(got, c.replies);
    // With no other method, an attempt without a session closes the
    // connection without telling the client.
    if (c.replies.back() == str8("")) {
      EXPECT_EQ(error, noMethods());
      EXPECT_EQ(s.acceptors.live, 0);
    }
  }
}

TEST(SAuthSSOTest, FailuresAndRefusalsAreLogged)
{
  testsupport::LogCapture capture("SAuthSSO:test:30");
  SsoPipe s;
  s.acceptors.packages = {"Kerberos", "Other"};
  s.acceptors.broken = {"Other"};
  s.choose();
  EXPECT_EQ(s.payload(names({"Other", "Kerberos", "Kerberos"})), "");
  EXPECT_EQ(s.payload(token("fail")), "");
  EXPECT_EQ(s.payload(token("refuse")), noMethods());
  EXPECT_EQ(testsupport::testLogger().textsOf("SAuthSSO"),
            (std::vector<std::string>{"Retrying: cannot start Other",
                                      "Retrying: package failed",
                                      "Failed: [AuthFailure] Account not valid for logon",
                                      "Ending SSO attempt, no credentials established"}));
}

// The session stays the method's result; the handler refuses it.
TEST(SAuthSSOTest, ASessionThatRefusesAccessEndsThePackage)
{
  SsoPipe s;
  s.choose();
  EXPECT_EQ(s.payload(names({"Kerberos"})), "");
  s.replies();
  std::string error = s.payload(token("deny:bob"));
  EXPECT_EQ(s.replies(), (std::vector<Bytes>{u16(0xffff), str8("")}));
  EXPECT_EQ(error, "[AuthFailure] " + english("rfb_error_access_denied"));
  EXPECT_EQ(s.pipe.conn.session, nullptr);
}

TEST(SAuthSSOTest, PackageListInManyPiecesIsReadOnce)
{
  SsoPipe s;
  s.choose();
  std::vector<std::string> list(1000, "NTLM");
  list.back() = "Kerberos";
  testsupport::CountingInStream in(4);
  // A piece costs about a name, not the list read so far.
  EXPECT_LE(testsupport::trickle(s.pipe, in, s.client.message(24, names(list))), 64);
  s.client.receive(s.pipe.takeOutput());
  EXPECT_EQ(s.replies(), std::vector<Bytes>{attempt("Kerberos", "HOST/sso.test")});
  EXPECT_EQ(s.acceptors.events, std::vector<std::string>{"create Kerberos"});
}

// What a client makes the method hold between its messages is told through
// the handler to whoever bounds it: the names it asks to be tried, and a
// token whose message comes in pieces, until the token is consumed.
TEST(SAuthSSOTest, WhatTheClientMakesItHoldCountsUntilItIsUsed)
{
  SsoPipe s;
  s.choose();
  long before = s.proto()->heldBytes();
  ASSERT_EQ(s.payload(names(std::vector<std::string>(1023, "Kerberos"))), "");
  EXPECT_EQ(s.replies(), std::vector<Bytes>{attempt("Kerberos", "HOST/sso.test")});
  long listed = s.proto()->heldBytes();
  EXPECT_GE(listed - before, 1022 * 32);

  Bytes message = s.client.message(24, token(std::string(60000, 'x')));
  s.pipe.send(Bytes(message.begin(), message.begin() + 40000));
  EXPECT_GE(s.proto()->heldBytes() - listed, 60000);
  s.send(Bytes(message.begin() + 40000, message.end()));
  EXPECT_EQ(s.acceptors.events.size(), 2u);
  EXPECT_EQ(s.proto()->heldBytes(), listed);
}

TEST(SAuthSSOTest, ListLongerThanAnyClientsIsRefused)
{
  // As many names as the security types take: none known, nothing to try.
  SsoPipe most;
  most.choose();
  EXPECT_EQ(most.payload(names(std::vector<std::string>(1023, "NTLM"))), noMethods());
  EXPECT_EQ(most.replies(), std::vector<Bytes>{str8("")});

  SsoPipe over;
  over.choose();
  testsupport::LogCapture capture("SAuthSSO:test:100,SProtoV5:test:100");
  EXPECT_EQ(over.payload(names(std::vector<std::string>(1024, "Kerberos"))),
            "[AuthFailure] " + english("rfb_error_auth_error"));
  EXPECT_TRUE(over.acceptors.events.empty());
  EXPECT_EQ(testsupport::testLogger().textsOf("SProtoV5").back(),
            "Auth error: [ProtocolError] RFB protocol error: Bad number of SSO packages 1024");
}

}  // namespace
