/*
 * Tests the common base of the server's ciphers and the choice of usable suites. A cipher is made
 * either without a connection, which is enough for its properties and level checks, or on a piped
 * connection whose handler supplies streams and writer. The key exchange is tested in its required
 * order: setCookies, then the core's establish, then keyExchangeDone, which sends the key change
 * and moves the handler on. The last test drives the factory manager with a registry of its own
 * that records what it is asked.
 */
#include "libs/rfb/SCipher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SProto.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfb/U16List.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/V5Security.h"

namespace {

using testsupport::ServerPipe;

// The base with a key exchange that is never run.
class TestCipher : public rfb::SCipher {
public:
  TestCipher(int suite, rfb::SConnection* conn) : rfb::SCipher(suite, conn, nullptr) {}
  bool processMsg() override { return true; }
};

// A connection whose handler has a writer, so that the cipher finds its
// streams and the core can send.
struct Handler {
  Handler() { pipe.toRunning(4, 1); }
  ServerPipe pipe{"4.1"};
};

// A connection under the RFB 5 handler, whose key exchange is under way.
struct V5Handler {
  // Brings the handler to the key exchange by assigning secState, without negotiating a suite. The
  // factories are set before start(), and the output of the opening is discarded so that a later
  // takeOutput() shows just what the cipher sent.
  V5Handler()
  {
    pipe.cb.ciphers = &ciphers;
    pipe.cb.auths = &auths;
    pipe.conn.start();
    pipe.send(testsupport::versionBytes(5, 0));
    pipe.takeOutput();
    // The downcast holds because both sides use version 5.0. The pointer is borrowed from the
    // connection.
    proto = static_cast<rfb::SProtoV5*>(pipe.conn.proto);
    proto->secState = rfb::SProtoV5::SecExchange;
  }
  ServerPipe pipe{"5.0"};
  testsupport::TestCiphers ciphers;
  testsupport::TestAuths auths;
  rfb::SProtoV5* proto;
};

// Consecutive byte values from first, wrapping after 0xff: pattern(32, 0xa0) runs from a0 to bf.
// Different starting values make swapped buffers show up in a comparison.
std::vector<unsigned char> pattern(int n, unsigned char first)
{
  std::vector<unsigned char> v(n);
  for (int i = 0; i < n; i++)
    v[i] = static_cast<unsigned char>(first + i);
  return v;
}

// Returns an empty string if the level is accepted, otherwise the error's type and text.
// Exceptions of other kinds pass through and fail the test.
std::string levelError(rfb::CipherCoreCallback& cb, int level)
{
  try {
    cb.checkLevel(level);
  } catch (const rfb::ProtocolError& e) {
    return std::string(e.type) + ": " + e.text;
  }
  return "";
}

TEST(SCipherTest, PropertiesFollowTheSuiteTable)
{
  struct Case {
    int suite;
    int keyBits;
    bool encrypted;
    const char* name;
  };
  // 0x0204 carries AES-GCM at level 1 yet ends unencrypted after
  // authentication, so it must not count as encrypted.
  const Case cases[] = {
      {0x0202, 128, true, "RA4_128"},
      {0x0303, 256, true, "RA4_256"},
      {0x0204, 0, false, "RA4ne_128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    TestCipher cipher(c.suite, nullptr);
    EXPECT_EQ(cipher.getType(), c.suite);
    EXPECT_EQ(cipher.keyBits(), c.keyBits);
    EXPECT_EQ(cipher.isEncrypted(), c.encrypted);
    EXPECT_STREQ(cipher.getName(), c.name);
    EXPECT_STREQ(cipher.getDescription(), rfb::cipherSuiteDescription(c.suite));
    EXPECT_EQ(cipher.peerPublicKey().length, 0);
    EXPECT_EQ(cipher.core.suite, c.suite);
    EXPECT_TRUE(cipher.core.isServer);
    // The cast selects the callback part of the cipher, whose address may differ from that of the
    // whole object.
    EXPECT_EQ(cipher.core.callback, static_cast<rfb::CipherCoreCallback*>(&cipher));
  }
}

TEST(SCipherTest, OnlyTheLevelInForceIsAccepted)
{
  TestCipher cipher(0x0204, nullptr);
  // Through the interface the core uses, not the cipher's own name.
  rfb::CipherCoreCallback& cb = cipher;
  EXPECT_EQ(levelError(cb, 1), "");
  // Level 2 exists for this suite, but the base does not know it.
  EXPECT_EQ(levelError(cb, 2), "ProtocolError: RFB protocol error: level not defined");
  EXPECT_EQ(levelError(cb, 0), "ProtocolError: RFB protocol error: level not defined");
  // The accepted level follows the core: once incomingLevel is 2, level 2 passes and level 1,
  // valid until then, is refused.
  cipher.core.incomingLevel = 2;
  EXPECT_EQ(levelError(cb, 2), "");
  EXPECT_EQ(levelError(cb, 1), "ProtocolError: RFB protocol error: level not defined");
}

TEST(SCipherTest, TakesStreamsAndWriterFromTheHandler)
{
  Handler h;
  rfb::SProto* proto = h.pipe.conn.proto;
  ASSERT_NE(proto, nullptr);
  ASSERT_NE(proto->getWriter(), nullptr);
  TestCipher cipher(0x0202, &h.pipe.conn);
  EXPECT_EQ(cipher.getProto(), proto);
  // The cipher must share the handler's stream and writer, because separate ones would lose their
  // place in the byte sequence.
  EXPECT_EQ(cipher.inStream, proto->in);
  EXPECT_EQ(static_cast<rfb::CipherCoreCallback&>(cipher).getWriter(),
            static_cast<rfb::MsgWriter*>(proto->getWriter()));
  EXPECT_EQ(cipher.verifier, nullptr);
}

TEST(SCipherTest, CookiesReplaceTheCoreBuffersAndSecretsStayWiped)
{
  V5Handler h;
  TestCipher cipher(0x0202, &h.pipe.conn);
  std::vector<unsigned char> client = pattern(32, 0x10);
  std::vector<unsigned char> server = pattern(32, 0xa0);
  std::vector<unsigned char> longTranscript = pattern(80, 0x40);
  std::vector<unsigned char> transcript = pattern(20, 0x70);
  // The longer transcript comes first on purpose: if the 20 bytes were just written over the 80,
  // the length would stay 80 and 60 old bytes would remain.
  cipher.setCookies(32, client.data(), 32, server.data(), 80, longTranscript.data());
  // A second call must not keep anything of the first.
  cipher.setCookies(32, client.data(), 32, server.data(), 20, transcript.data());
  rfb::CipherCore& core = cipher.core;
  // Seen from the server, the client's random is the peer's nonce and its own is the local one.
  EXPECT_EQ(std::vector<unsigned char>(core.peerNonce.data, core.peerNonce.data + 32), client);
  EXPECT_EQ(std::vector<unsigned char>(core.localNonce.data, core.localNonce.data + 32), server);
  ASSERT_EQ(core.transcript.length, 20);
  EXPECT_EQ(std::vector<unsigned char>(core.transcript.data, core.transcript.data + 20),
            transcript);

  std::vector<unsigned char> premaster = pattern(32, 0x01);
  // Needs the cookies set above, and must precede keyExchangeDone(), which sends under the keys
  // made here.
  core.establish(32, premaster.data(), 3, reinterpret_cast<const unsigned char*>("abc"));
  cipher.keyExchangeDone();
  // The key-change message and the server's digest went to the client, and
  // the handler now waits for the client's key change.
  EXPECT_FALSE(h.pipe.takeOutput().empty());
  EXPECT_EQ(h.proto->secState, rfb::SProtoV5::SecSetKeys);
  EXPECT_EQ(core.outgoingMaster.length, rfb::CipherCore::masterLength);
  // Every buffer that holds a secret must be zeroed when it is freed.
  for (const plat::MBuf<unsigned char>* b :
       {&core.localNonce, &core.peerNonce, &core.incomingNonce, &core.incomingMaster,
        &core.outgoingMaster, &core.transcript, &core.sessionId}) {
    EXPECT_TRUE(b->wipe);
    // An empty buffer would make the wipe check meaningless, so each must hold data by now.
    EXPECT_GT(b->length, 0);
  }
}

TEST(SCipherTest, RandomsOfTheWrongSizeAreRefusedUnchanged)
{
  TestCipher cipher(0x0202, nullptr);
  // 33 bytes, so that the oversized request below still points at valid memory.
  std::vector<unsigned char> bytes = pattern(33, 0x10);
  EXPECT_ANY_THROW(cipher.setCookies(31, bytes.data(), 32, bytes.data(), 0, nullptr));
  EXPECT_ANY_THROW(cipher.setCookies(32, bytes.data(), 33, bytes.data(), 0, nullptr));
  EXPECT_EQ(cipher.core.peerNonce.length, 32);
  // Still zero, although the pattern starts with 0x10. In the second call the client random had
  // the right size, so both lengths must be checked before anything is copied.
  EXPECT_EQ(cipher.core.peerNonce.data[0], 0);
}

// A registry whose contents and refusals the test chooses. It notes the order of the questions and
// the addresses of the arguments.
class TestCiphers : public rfb::SCipherFactoryMgr {
public:
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override
  {
    return new TestCipher(suite, conn);
  }
  void listSuites(rfb::U16List& out, const std::set<plat::String>& flags) override
  {
    flagsSeen = &flags;
    // Appends without clearing, so a leftover in the list can be removed only by
    // getUsableSuites().
    out.insert(out.end(), listed.begin(), listed.end());
  }
  bool suiteUsable(int suite, const rfb::CipherSuiteRecordList& records,
                   rfb::SConnection* conn) override
  {
    asked.push_back(suite);
    recordsSeen = &records;
    connSeen = conn;
    return !refused.contains(suite);
  }

  rfb::U16List listed;
  rfb::U16List refused;
  rfb::U16List asked;
  const std::set<plat::String>* flagsSeen = nullptr;
  const rfb::CipherSuiteRecordList* recordsSeen = nullptr;
  rfb::SConnection* connSeen = nullptr;
};

TEST(SCipherTest, UsableSuitesKeepTheRegistryOrder)
{
  struct Case {
    rfb::U16List refused;
    rfb::U16List expected;
  };
  // Refusals at the front, in the middle and at the end, none at all, and all three, which must
  // give an empty list and not an error.
  const Case cases[] = {
      {{0x0303}, {0x0202, 0x0204}},
      {{0x0202, 0x0204}, {0x0303}},
      {{0x0303, 0x0202}, {0x0204}},
      {{}, {0x0303, 0x0202, 0x0204}},
      {{0x0303, 0x0202, 0x0204}, {}},
  };
  ServerPipe pipe;
  rfb::CipherSuiteRecordList records;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.refused));
    TestCiphers ciphers;
    ciphers.listed = {0x0303, 0x0202, 0x0204};
    ciphers.refused = c.refused;
    // Left over from an earlier use: must not survive.
    rfb::U16List out{0x0101};
    ciphers.getUsableSuites(out, records, &pipe.conn);
    EXPECT_EQ(static_cast<std::vector<int>>(out), static_cast<std::vector<int>>(c.expected));
    // Each listed suite is asked about once, in registry order, even after a refusal.
    EXPECT_EQ(static_cast<std::vector<int>>(ciphers.asked),
              (std::vector<int>{0x0303, 0x0202, 0x0204}));
    // Compared by address: the connection's own flags and the caller's records must be handed on,
    // not copies.
    EXPECT_EQ(ciphers.flagsSeen, &pipe.conn.connectionFlags());
    EXPECT_EQ(ciphers.recordsSeen, &records);
    EXPECT_EQ(ciphers.connSeen, &pipe.conn);
  }
}

}  // namespace
