/*
 * Exercises the RA4 suite objects from the server side in two ways: how a registry hands them out,
 * and which levels they let a client announce. The first test keeps two factories alive in an
 * inner scope, creates every offered suite through the registry and inspects the result. The
 * second sets the connection state by hand and calls the level check directly, so no negotiation
 * runs.
 */
#include "libs/rfbsec/SCipherRA4.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4ne.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"

namespace {

using ra4test::KeyProvider;

// Turns the outcome of the check into text so that a table can hold it. Only ProtocolError is
// caught; another exception escapes and fails the test.
std::string levelError(rfb::CipherCoreCallback& cb, int level)
{
  try {
    cb.checkLevel(level);
  } catch (const rfb::ProtocolError& e) {
    return e.text;
  }
  return "accepted";
}

TEST(SCipherRA4Test, FactoriesMakeTheirSuitesAndLeaveTheRegistry)
{
  // Declared outside the inner scope because the factories register with it and must be gone
  // before the last listing.
  rfbsec::SCipherFactoryMgr registry;
  registry.allow256 = true;
  registry.offers = {0x0303, 0x0202, 0x0204};
  KeyProvider provider(nullptr);
  rfb::SConnection conn(nullptr);
  rfb::U16List listed;
  {
    rfbsec::SCipherRA4neFactory ne(&registry, nullptr, &provider);
    rfbsec::SCipherRA4Factory ra4(&registry, nullptr, &provider);
    registry.listSuites(listed, {});
    // The list follows the order of offers, not the order in which the factories were built: ne
    // comes first, yet its 0x0204 is last.
    EXPECT_EQ(listed, (rfb::U16List{0x0303, 0x0202, 0x0204}));
    for (int suite : {0x0202, 0x0303, 0x0204}) {
      SCOPED_TRACE(suite);
      std::unique_ptr<rfb::SCipher> cipher(registry.create(suite, &conn));
      ASSERT_NE(cipher, nullptr);
      EXPECT_EQ(cipher->getType(), suite);
      auto* base = dynamic_cast<rfbsec::SCipherRA4Base*>(cipher.get());
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(base->ra4.suite, suite);
      EXPECT_TRUE(base->ra4.isServer);
      EXPECT_EQ(base->ra4.keyProvider, &provider);
      EXPECT_EQ(cipher->verifier, nullptr);
      EXPECT_EQ(dynamic_cast<rfbsec::SCipherRA4ne*>(cipher.get()) != nullptr, suite == 0x0204);
      // Nothing is asked for before the negotiation hands over its randoms.
      EXPECT_EQ(provider.requests, 0);
      EXPECT_EQ(cipher->peerPublicKey().length, 0);
    }
    std::unique_ptr<rfb::SCipher> direct(ra4.create(0x0303, &conn));
    EXPECT_EQ(dynamic_cast<rfbsec::SCipherRA4&>(*direct).recordLayer.keyBytes, 32);
  }
  // Emptied first, so that anything found afterwards can only come from the new listing.
  listed.clear();
  registry.listSuites(listed, {});
  EXPECT_TRUE(listed.empty());
}

TEST(SCipherRA4Test, LevelsTheClientMayAnnounce)
{
  KeyProvider provider(nullptr);
  rfb::SConnection conn(nullptr);
  rfbsec::SCipherRA4ne ne(0x0204, &conn, nullptr, &provider);
  rfbsec::SCipherRA4 ra4(0x0202, &conn, nullptr, &provider);
  struct Case {
    int state;
    int level;
    const char* ne;
    const char* ra4;
  };
  const char* invalid = "RFB protocol error: invalid level";
  const char* notYet = "RFB protocol error: cannot drop encryption yet";
  const char* undefined = "RFB protocol error: level not defined";
  // SCipherRA4 accepts level 1 alone, in both states tried. SCipherRA4ne also accepts level 2, but
  // only from CLIENT_INIT on: in QUERYING it answers notYet, one row later it accepts.
  const Case cases[] = {
      {rfb::SConnection::RFBSTATE_SECURITY, 1, "accepted", "accepted"},
      {rfb::SConnection::RFBSTATE_SECURITY, 2, notYet, undefined},
      {rfb::SConnection::RFBSTATE_QUERYING, 2, notYet, undefined},
      {rfb::SConnection::RFBSTATE_CLIENT_INIT, 2, "accepted", undefined},
      {rfb::SConnection::RFBSTATE_INIT_EXTS, 2, "accepted", undefined},
      {rfb::SConnection::RFBSTATE_RUNNING, 2, "accepted", undefined},
      {rfb::SConnection::RFBSTATE_RUNNING, 1, "accepted", "accepted"},
      {rfb::SConnection::RFBSTATE_RUNNING, 0, invalid, undefined},
      {rfb::SConnection::RFBSTATE_SECURITY, 3, invalid, undefined},
      {rfb::SConnection::RFBSTATE_RUNNING, 255, invalid, undefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " level " << c.level);
    // Both ciphers were built on this connection, so one assignment sets the state for the pair.
    conn.state = c.state;
    // Through the interface the core asks.
    EXPECT_EQ(levelError(ne, c.level), c.ne);
    EXPECT_EQ(levelError(ra4, c.level), c.ra4);
  }
}

}  // namespace
