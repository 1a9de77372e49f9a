// What the security service sets up when it is built: the registries'
// filters, the user-name-and-password method on its verifier, and the key
// store whose path the first message fixes.

#include "libs/svr/RootCoprocessSec.h"

#include <gtest/gtest.h>

#include "lib1/io/MsgIpc.h"
#include "libs/svr/unix/DesktopOwner.h"
#include "tests/support/InChild.h"

TEST(RootCoprocessSecTest, BuildsItsRegistriesMethodAndKeyStore)
{
  // The desktop owner is process-wide.
  EXPECT_EQ(testsupport::runInChild([] {
              svr::setDesktopOwnerUid(4242);
              io::MsgIpc channel(nullptr, "RootCoprocess", true);
              svr::RootCoprocessSec sec(&channel);
              EXPECT_TRUE(sec.secTypeMgr.allow256);
              EXPECT_TRUE(sec.secTypeMgr.handoverOnly);
              EXPECT_TRUE(sec.cipherMgr.allow256);
              EXPECT_TRUE(sec.cipherMgr.handoverOnly);
              EXPECT_FALSE(sec.authMgr.preAuthenticated);
              EXPECT_EQ(sec.authMgr.getFactory(1), &sec.userPasswdFactory);
              EXPECT_TRUE(sec.userPasswdFactory.usesVerifier(&sec.verifier));
              EXPECT_EQ(sec.keyStore.path.get(), nullptr);
              EXPECT_FALSE(sec.keyStore.generateIfMissing);
              EXPECT_TRUE(sec.keyStore.hex);
            }),
            0);
}

TEST(RootCoprocessSecTest, NeedsTheDesktopOwner)
{
  EXPECT_EQ(testsupport::runInChild([] {
              svr::setDesktopOwnerUid(-1);
              io::MsgIpc channel(nullptr, "RootCoprocess", true);
              EXPECT_THROW(svr::RootCoprocessSec sec(&channel), plat::Exception);
            }),
            0);
}
