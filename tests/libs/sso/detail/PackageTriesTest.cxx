#include "libs/sso/detail/PackageTries.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib1/plat/LogWriter.h"
#include "tests/libs/sso/support/ScriptedAcceptor.h"

namespace {

plat::LogWriter vlog("PackageTriesTest");

const sso::detail::TryTexts texts = {"Trying", "Retrying", "Principal"};

// The count is what a phase's budget reads for as long as the exchange
// lives: a refused login, which ends the tries, leaves none of the names
// that a client listed counted, however many there were.
TEST(PackageTriesTest, DroppingTheNamesStillToTryDropsTheirCount)
{
  ssotest::ScriptedAcceptorFactory acceptors;
  sso::detail::PackageTries tries(&acceptors, vlog, texts);
  std::vector<plat::String> server = acceptors.getPackages();
  for (int i = 0; i < sso::detail::maxClientPackages; i++)
    tries.keepIfSupported(server, i % 2 ? "Kerberos" : "NTLM");
  plat::String name, principal;
  ASSERT_TRUE(tries.next(name, principal));
  EXPECT_GE(tries.heldBytes(), 510 * static_cast<long>(sizeof(plat::String)));

  tries.dropAll();
  EXPECT_EQ(tries.heldBytes(), 0);
  EXPECT_FALSE(tries.next(name, principal));
  EXPECT_EQ(tries.heldBytes(), 0);
}

}  // namespace
