// The coprocess's acceptor factory against the test realm, with the PAM
// account rules of real libpam and service files of the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/SSession.h"
#include "libs/sso/unix/GssException.h"
#include "libs/sso/unix/RootSecAcceptorFactory.h"
#include "libs/svr/SSession.h"
#include "libs/svr/unix/DirectChecks.h"
#include "tests/libs/sso/support/Initiator.h"
#include "tests/libs/sso/support/RealmInProcess.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/InChild.h"

namespace {

using ssotest::Initiator;

// A service file cannot name a module whose path holds white space, as the
// build tree's may.
std::string module()
{
  return svrtest::pamModuleCopy();
}

class RootSecAcceptorRealmTest : public ssotest::RealmInProcess {
protected:
  void SetUp() override
  {
    RealmInProcess::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    open.reset(new svrtest::PamService("ssoopen", "account required " + module() + "\n"));
    deny.reset(new svrtest::PamService("ssodeny", "account required " + module() + " deny\n"));
  }

  // Runs body in a child that applies the account rules of service as the
  // coprocess does.
  void withRules(const std::string& service, const char* accountCheck,
                 const std::function<void()>& body)
  {
    EXPECT_IN_CHILD([&] {
      plat::Configuration::global().setParam("PamApplicationName", service.c_str(), 0);
      plat::Configuration::global().setParam("PamAccountCheck", accountCheck, 0);
      svr::useDirectChecks();
      body();
    });
  }

  // Runs a whole exchange for a fresh client: the session, or the error.
  std::unique_ptr<rfb::SSession> exchange(const std::vector<std::string>& options,
                                          int* steps = nullptr)
  {
    sso::RootSecAcceptorFactory factory;
    std::unique_ptr<sso::Acceptor> acceptor(factory.createAcceptor("Kerberos"));
    Initiator client(realm, "host@sso.test", options);
    std::vector<unsigned char> token;
    plat::MBuf<unsigned char> reply;
    std::unique_ptr<rfb::SSession> session;
    int n = 0;
    while (!session && client.next(token)) {
      n++;
      session.reset(acceptor->process((int)token.size(), token.data(), reply));
      if (reply.length) {
        EXPECT_TRUE(client.reply(reply.data, reply.length));
      }
    }
    EXPECT_TRUE(client.error.empty()) << client.error;
    if (steps)
      *steps = n;
    // The acceptor's last reply completes the client's side.
    if (session) {
      EXPECT_FALSE(client.next(token));
      EXPECT_TRUE(client.done) << client.error;
    }
    return session;
  }

  std::unique_ptr<svrtest::PamService> open;
  std::unique_ptr<svrtest::PamService> deny;
};

TEST_F(RootSecAcceptorRealmTest, AnAdmittedAccountGetsASessionOfItsLocalName)
{
  withRules(open->name, "1", [this] {
    std::unique_ptr<rfb::SSession> session = exchange({});
    ASSERT_NE(session, nullptr);
    auto* ours = dynamic_cast<svr::SSession*>(session.get());
    ASSERT_NE(ours, nullptr);
    EXPECT_STREQ(ours->getName(), "alice");
    EXPECT_STREQ(ours->permissions.toString(), "d");

    // Several tokens: no session until the last step.
    int steps = 0;
    session = exchange({"dce"}, &steps);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(steps, 2);
    EXPECT_STREQ(session->getName(), "alice");
  });
}

TEST_F(RootSecAcceptorRealmTest, AnAccountThatTheRulesRefuseGetsNoSession)
{
  withRules(deny->name, "1", [this] {
    try {
      exchange({});
      ADD_FAILURE() << "a session for a refused account";
    } catch (rfb::AuthFailure& e) {
      EXPECT_STREQ(e.text, "Account not valid for logon");
      EXPECT_STREQ(e.type, "AuthFailure");
      EXPECT_EQ(e.flags, 13);
    }
  });
  // With the account check switched off the same rules do not apply.
  withRules(deny->name, "0", [this] {
    std::unique_ptr<rfb::SSession> session = exchange({});
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->getName(), "alice");
  });
}

TEST_F(RootSecAcceptorRealmTest, BadTokensAreErrorsOfTheLibrary)
{
  withRules(open->name, "1", [this] {
    std::vector<unsigned char> good = ssotest::firstToken(realm, "host@sso.test");
    ASSERT_FALSE(good.empty());
    sso::RootSecAcceptorFactory factory;
    plat::MBuf<unsigned char> reply;
    std::unique_ptr<sso::Acceptor> first(factory.createAcceptor("Kerberos"));
    std::unique_ptr<rfb::SSession> session(first->process((int)good.size(), good.data(), reply));
    ASSERT_NE(session, nullptr);

    std::vector<unsigned char> garbage(good.size(), 0x5a);
    for (const auto& token : {garbage, good}) {
      std::unique_ptr<sso::Acceptor> a(factory.createAcceptor("Kerberos"));
      try {
        delete a->process((int)token.size(), token.data(), reply);
        ADD_FAILURE() << "accepted";
      } catch (sso::GssError& e) {
        EXPECT_EQ(std::string(e.text).rfind("accept_sec_context: ", 0), 0u) << e.text;
      }
    }
    first.reset();
    EXPECT_TRUE(factory.gai.contexts.empty());
  });
}

}  // namespace
