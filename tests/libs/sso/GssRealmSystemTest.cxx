// The acceptor against a real Kerberos realm, in this process: the library
// is the system's GSSAPI library, configured through the environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GaiDirect.h"
#include "libs/sso/unix/GssException.h"
#include "tests/libs/sso/support/Initiator.h"
#include "tests/libs/sso/support/RealmInProcess.h"
#include "tests/libs/sso/support/TestRealm.h"
#include "tests/support/RecordingLogger.h"

namespace {

using ssotest::Initiator;
using ssotest::TestRealm;

class GssRealmTest : public ssotest::RealmInProcess {
protected:
  // One acceptor step; the error text when it failed.
  std::string step(int id, const std::vector<unsigned char>& token, bool* complete = nullptr)
  {
    try {
      bool c = gai.process(id, (int)token.size(), token.data(), out, principal, user, messages);
      if (complete)
        *complete = c;
      return "";
    } catch (plat::Exception& e) {
      return e.text;
    }
  }

  sso::GaiDirect gai;
  plat::MBuf<unsigned char> out;
  plat::String principal;
  plat::String user;
  std::vector<plat::String> messages;
};

TEST_F(GssRealmTest, ARealTokenIsAcceptedAndMappedToTheLocalUser)
{
  Initiator client(realm, "host@sso.test");
  std::vector<unsigned char> token;
  ASSERT_TRUE(client.next(token)) << client.error;
  int id = gai.newContext();
  bool complete = false;
  ASSERT_EQ(step(id, token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(principal.get(), "alice@SSO.TEST");
  EXPECT_STREQ(user.get(), "alice");
  EXPECT_TRUE(messages.empty());
  // Mutual authentication: the reply token completes the client's side.
  ASSERT_GT(out.length, 0);
  ASSERT_TRUE(client.reply(out.data, out.length));
  EXPECT_FALSE(client.next(token));
  EXPECT_TRUE(client.done) << client.error;
  gai.deleteContext(id);
}

TEST_F(GssRealmTest, AnExchangeOfSeveralTokensContinuesInOneContext)
{
  Initiator client(realm, "host@sso.test", {"dce"});
  std::vector<unsigned char> token;
  ASSERT_TRUE(client.next(token)) << client.error;
  int id = gai.newContext();
  bool complete = true;
  ASSERT_EQ(step(id, token, &complete), "");
  EXPECT_FALSE(complete);
  EXPECT_TRUE(user.isNull());
  EXPECT_EQ(testsupport::testLogger().textsOf("GssApi").back(), "Continue needed...");
  ASSERT_GT(out.length, 0);
  ASSERT_TRUE(client.reply(out.data, out.length));
  ASSERT_TRUE(client.next(token)) << client.error;
  ASSERT_EQ(step(id, token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(principal.get(), "alice@SSO.TEST");
  EXPECT_STREQ(user.get(), "alice");
  gai.deleteContext(id);
}

TEST_F(GssRealmTest, TokensTheAcceptorMustRefuse)
{
  std::vector<unsigned char> good = ssotest::firstToken(realm, "host@sso.test");
  std::vector<unsigned char> otherService = ssotest::firstToken(realm, "host@other.test");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(otherService.empty());
  std::vector<unsigned char> garbage(good.size(), 0x5a);

  bool complete = false;
  int first = gai.newContext();
  ASSERT_EQ(step(first, good, &complete), "");
  ASSERT_TRUE(complete);

  // The library's own words tell the three failures apart.
  struct Case {
    const char* what;
    std::vector<unsigned char> token;
    const char* says;
  } cases[] = {{"garbage", garbage, "(00090000:"},
               {"other service", otherService, "host/other.test@SSO.TEST not found in keytab"},
               {"replay", good, "Request is a replay"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int id = gai.newContext();
    std::string error = step(id, c.token);
    EXPECT_EQ(error.rfind("accept_sec_context: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    gai.deleteContext(id);
  }
}

}  // namespace
