#include "libs/sso/unix/RootSecAcceptorFactory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "libs/rfb/SSession.h"
#include "libs/sso/unix/GssException.h"
#include "libs/svr/SSession.h"
#include "tests/libs/sso/support/StandInFixture.h"
#include "tests/support/InChild.h"

namespace {

class RootSecAcceptorFactoryTest : public ssotest::StandInFixture {
protected:
  // One step with a script token of the stand-in library.
  rfb::SSession* step(sso::Acceptor& a, const std::string& token)
  {
    return a.process((int)token.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     reply);
  }
  std::string replyText() const
  {
    return std::string(reinterpret_cast<const char*>(reply.data), reply.length);
  }

  sso::RootSecAcceptorFactory factory;
  plat::MBuf<unsigned char> reply;
};

TEST_F(RootSecAcceptorFactoryTest, OnlyKerberosByteForByte)
{
  useLibrary(GSS_STANDIN_FULL);
  std::vector<plat::String> packages = factory.getPackages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_STREQ(packages[0].get(), "Kerberos");

  for (const char* name : {"kerberos", "KERBEROS", "Kerberos ", "Kerb", ""}) {
    SCOPED_TRACE(name);
    try {
      delete factory.createAcceptor(name);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.text), std::string("Unknown package \"") + name + "\"");
    }
  }
  EXPECT_TRUE(factory.gai.contexts.empty());

  std::unique_ptr<sso::Acceptor> a(factory.createAcceptor("Kerberos"));
  EXPECT_EQ(factory.gai.contexts.size(), 1u);
  char host[257] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_STREQ(a->principalName().get(), (std::string("HOST/") + host).c_str());
}

TEST_F(RootSecAcceptorFactoryTest, AnAcceptorHoldsItsContextForItsLifetime)
{
  // A library that cannot be bound: no acceptor, no context.
  pointLinkAt(dir->path + "/nowhere.so");
  EXPECT_THROW(factory.createAcceptor("Kerberos"), plat::Exception);
  EXPECT_TRUE(factory.gai.contexts.empty());

  useLibrary(GSS_STANDIN_FULL);
  std::unique_ptr<sso::Acceptor> a(factory.createAcceptor("Kerberos"));
  std::unique_ptr<sso::Acceptor> b(factory.createAcceptor("Kerberos"));
  auto* ra = dynamic_cast<sso::RootSecAcceptorFactory::RootGssAcceptor*>(a.get());
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(factory.gai.contexts.size(), 2u);
  a.reset();
  EXPECT_EQ(factory.gai.contexts.size(), 1u);

  // A context that is gone already is no error on the way out.
  auto* rb = dynamic_cast<sso::RootSecAcceptorFactory::RootGssAcceptor*>(b.get());
  ASSERT_NE(rb, nullptr);
  factory.gai.deleteContext((int)rb->contextId);
  b.reset();
  EXPECT_EQ(standInLive(), 0);
}

TEST_F(RootSecAcceptorFactoryTest, ErrorsOfTheLibraryPassOn)
{
  useLibrary(GSS_STANDIN_FULL);
  std::unique_ptr<sso::Acceptor> a(factory.createAcceptor("Kerberos"));
  EXPECT_THROW(step(*a, "fail:5"), sso::GssError);
  a.reset();
  EXPECT_TRUE(factory.gai.contexts.empty());
  EXPECT_EQ(standInLive(), 0);
}

// The session names the local account, not the principal. The account rules
// are switched off here; the test realm's system test applies real ones.
TEST_F(RootSecAcceptorFactoryTest, ACompletedExchangeYieldsASessionOfTheLocalAccount)
{
  useLibrary(GSS_STANDIN_FULL);
  EXPECT_IN_CHILD([this] {
    plat::Configuration::global().setParam("PamAccountCheck", "0", 0);
    std::unique_ptr<sso::Acceptor> a(factory.createAcceptor("Kerberos"));
    EXPECT_EQ(step(*a, "continue"), nullptr);
    EXPECT_EQ(replyText(), "more");
    std::unique_ptr<rfb::SSession> session(step(*a, "ok:alice@EX.TEST"));
    EXPECT_EQ(replyText(), "done");
    ASSERT_NE(session, nullptr);
    auto* ours = dynamic_cast<svr::SSession*>(session.get());
    ASSERT_NE(ours, nullptr);
    EXPECT_STREQ(ours->getName(), "alice");
    EXPECT_STREQ(ours->permissions.toString(), "d");
    EXPECT_TRUE(ours->accessAllowed());
    EXPECT_STREQ(ours->text, "");
    EXPECT_FALSE(ours->carriedFlag);
    EXPECT_FALSE(ours->localFlag);
  });
}

}  // namespace
