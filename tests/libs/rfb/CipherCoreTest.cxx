/*
 * Tests the key negotiation core by letting a server and a client core talk in memory. Each Side
 * collects what its core writes and, through the callbacks, the keys and digests it reports.
 * exchange carries the bytes across, and receive handles a key change in order: process the
 * message, install the incoming keys, check the digest that follows. Pair gives both ends matching
 * secrets; start must run before any later key change. Further tests feed in damaged messages and
 * saved state, and compare the first digest and keys with a Python reference.
 */
#include "libs/rfb/CipherCore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Hex.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/U16List.h"
#include "tests/support/RunProgram.h"

namespace {

std::string bytesOf(const plat::MBuf<unsigned char>& b)
{
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

std::string hexOf(const std::string& s)
{
  // An empty argument would vanish from the shell command and shift the ones after it.
  if (s.empty())
    return "-";
  char* h = plat::binToHex(static_cast<int>(s.size()), s.data());
  std::string r(h);
  delete[] h;
  return r;
}

// Frames each message with its type byte, as the RFB 5 writer's plain form
// does, into a memory stream that the test hands to the other side.
class TestWriter : public rfb::MsgWriter {
public:
  TestWriter() : rfb::MsgWriter(nullptr, &out) {}
  rdr::OutStream* startMsg(int type) override
  {
    out.writeU8(static_cast<uint8_t>(type));
    return &out;
  }
  void endMsg(bool flush) override { flushes += flush ? 1 : 0; }
  rdr::MemOutStream out;
  int flushes = 0;
};

// One end of the conversation: a core and the cipher that would own it,
// recording the keys it installs.
struct Side : rfb::CipherCoreCallback {
  Side(int suite, bool isServer) : core(suite, isServer, this) {}

  // Appends, so the list's length tells how often the core switched its outgoing keys; false
  // selects the outgoing direction.
  void setOutgoingKeys() override
  {
    plat::MBuf<unsigned char> k;
    core.getKeyingMaterial(k, 16, false);
    outKeys.push_back(bytesOf(k));
  }
  // Rejects a level that the suite has no name for; this is how level 7 fails in the malformed
  // messages below.
  void checkLevel(int level) override
  {
    if (strcmp(rfb::cipherSuiteLevelName(core.suite, level), "[invalid]") == 0)
      throw rfb::ProtocolError(1, "level %d not defined", level);
  }
  rfb::MsgWriter* getWriter() override { return &writer; }
  void peerDigestVerified(int length, const unsigned char* digest) override
  {
    verified.push_back(std::string(reinterpret_cast<const char*>(digest), length));
  }

  // What the record layer would do on reading a message 22.
  void installIncomingKeys()
  {
    plat::MBuf<unsigned char> k;
    core.getKeyingMaterial(k, 16, true);
    inKeys.push_back(bytesOf(k));
  }

  // Empties the writer as well, so that each message is delivered once.
  std::string take()
  {
    std::string s(reinterpret_cast<const char*>(writer.out.data()), writer.out.length());
    writer.out.clear();
    return s;
  }

  // writer precedes core, so it is already built when the core's constructor gets this as its
  // callback.
  TestWriter writer;
  rfb::CipherCore core;
  std::vector<std::string> outKeys, inKeys, verified;
};

// Reads every message 22 in bytes into side as its protocol layer would.
void receive(Side& side, const std::string& bytes)
{
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  while (in.pos() < static_cast<int>(bytes.size())) {
    ASSERT_EQ(22, in.readU8());
    side.core.processMsg(in);
    // A processed key change makes the core expect a digest next. The incoming keys are switched
    // between the two messages, and both have to be in the same bytes.
    if (side.core.digestExpected) {
      side.installIncomingKeys();
      ASSERT_EQ(22, in.readU8());
      side.core.verifyDigest(in, 0, nullptr);
    }
  }
}

// Passes messages both ways until both sides are silent.
void exchange(Side& a, Side& b)
{
  // Both outputs are taken before either is delivered, so messages that the sides send at the same
  // time cross. Eight rounds bound the loop in case the sides keep answering each other.
  for (int round = 0; round < 8; round++) {
    std::string ab = a.take(), ba = b.take();
    if (ab.empty() && ba.empty())
      return;
    receive(b, ab);
    receive(a, ba);
  }
  ADD_FAILURE() << "the sides did not fall silent";
}

// Returns the message of the exception, or a text that no expected error equals, so a missing
// exception fails the comparison.
std::string expectThrow(const std::function<void()>& f)
{
  try {
    f();
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "(nothing thrown)";
}

// Two ends with the same premaster secret and transcripts but mirrored nonces. The nonces are
// fixed and differ, 0x10 to 0x2f for the client and 0xa0 to 0xbf for the server, so results are
// repeatable and a mix-up shows.
struct Pair {
  Pair(int suite, const std::string& premaster = std::string(40, '\x5a'))
    : server(suite, true), client(suite, false)
  {
    for (int i = 0; i < 32; i++) {
      clientRandom += static_cast<char>(0x10 + i);
      serverRandom += static_cast<char>(0xa0 + i);
    }
    rfb::buildNegotiationTranscript(transcript, 5, 0, rfb::U16List{0x0202, 0x0303}, false,
                                    rfb::CipherSuiteRecordList(), 5, 0, suite);
    exchangeTranscript = "key exchange transcript bytes";
    setCookies(server.core, clientRandom, serverRandom);
    setCookies(client.core, serverRandom, clientRandom);
    for (Side* s : {&server, &client})
      s->core.establish(static_cast<int>(premaster.size()),
                        reinterpret_cast<const unsigned char*>(premaster.data()),
                        static_cast<int>(exchangeTranscript.size()),
                        reinterpret_cast<const unsigned char*>(exchangeTranscript.data()));
    this->premaster = premaster;
  }

  // Both strings and the core's nonce buffers must hold 32 bytes.
  void setCookies(rfb::CipherCore& core, const std::string& peer, const std::string& local)
  {
    memcpy(core.peerNonce.data, peer.data(), 32);
    memcpy(core.localNonce.data, local.data(), 32);
    core.transcript.assign(transcript);
  }

  // The first switch to encryption, both ways.
  void start()
  {
    server.core.startEncryption(0, nullptr);
    client.core.startEncryption(0, nullptr);
    exchange(server, client);
  }

  Side server, client;
  std::string clientRandom, serverRandom, exchangeTranscript, premaster;
  plat::MBuf<unsigned char> transcript;
};

// What one side sends with, the other must read with, for the last keys and for the masters. Equal
// list lengths show that every switch was followed at the other end, and the two directions must
// not share a key.
void expectKeysAgree(Pair& p)
{
  ASSERT_FALSE(p.server.outKeys.empty());
  ASSERT_FALSE(p.client.outKeys.empty());
  ASSERT_EQ(p.server.outKeys.size(), p.client.inKeys.size());
  ASSERT_EQ(p.client.outKeys.size(), p.server.inKeys.size());
  EXPECT_EQ(p.server.outKeys.back(), p.client.inKeys.back());
  EXPECT_EQ(p.client.outKeys.back(), p.server.inKeys.back());
  EXPECT_NE(p.server.outKeys.back(), p.client.outKeys.back());
  EXPECT_EQ(bytesOf(p.server.core.outgoingMaster), bytesOf(p.client.core.incomingMaster));
  EXPECT_EQ(bytesOf(p.client.core.outgoingMaster), bytesOf(p.server.core.incomingMaster));
  EXPECT_FALSE(p.server.core.inKeyNegotiation());
  EXPECT_FALSE(p.client.core.inKeyNegotiation());
}

TEST(CipherCore, FirstDigestAndKeysMatchAnIndependentReference)
{
  for (int suite : {0x0202, 0x0303}) {
    SCOPED_TRACE(suite);
    Pair p(suite);
    p.server.core.startEncryption(0, nullptr);
    std::string sent = p.server.take();
    // Type, subtype 0, no nonce, keys changed; then type, subtype 2, digest.
    ASSERT_EQ(4u + 2u + 32u, sent.size());
    EXPECT_EQ(std::string("\x16\x00\x00\x01\x16\x02", 6), sent.substr(0, 6));
    std::string digest = sent.substr(6);

    const char* top = getenv("RIDO_SOURCE_DIR");
    std::string script =
        std::string(top ? top : ".") + "/tests/libs/rfb/support/cipher_core_reference.py";
    // The script gets the hash size in bits, the secrets and transcripts in hex and the key length
    // 16, and prints three lines: digest, session ID and the server's first outgoing key.
    std::string command = "/usr/bin/python3 " + testsupport::shellWord(script) + " " +
                          std::to_string(rfb::cipherSuiteHashBits(suite)) + " " +
                          hexOf(p.premaster) + " " + hexOf(p.clientRandom) + " " +
                          hexOf(p.serverRandom) + " " + hexOf(bytesOf(p.transcript)) + " " +
                          hexOf(p.exchangeTranscript) + " 16";
    FILE* f = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // Zeroed, so a line the script doesn't print compares as empty text.
    char line[3][300] = {};
    for (auto& l : line)
      if (!fgets(l, sizeof(l), f))
        break;
    ASSERT_EQ(0, pclose(f)) << command;
    EXPECT_EQ(std::string(line[0]), hexOf(digest) + "\n");
    EXPECT_EQ(std::string(line[1]), hexOf(bytesOf(p.server.core.sessionId)) + "\n");
    ASSERT_EQ(1u, p.server.outKeys.size());
    EXPECT_EQ(std::string(line[2]), hexOf(p.server.outKeys[0]) + "\n");
  }
}

TEST(CipherCore, InitialExchangeGivesBothSidesTheSameKeys)
{
  Pair p(0x0202);
  p.start();
  expectKeysAgree(p);
  EXPECT_EQ(bytesOf(p.server.core.sessionId), bytesOf(p.client.core.sessionId));
  // Once the first exchange is over, the core has dropped its transcript and each side has
  // verified exactly one digest.
  for (Side* s : {&p.server, &p.client}) {
    EXPECT_FALSE(s->core.initialCookies);
    EXPECT_EQ(0, s->core.transcript.length);
    EXPECT_EQ(1u, s->verified.size());
  }
}

TEST(CipherCore, RenegotiationsAndLevelChangesKeepBothSidesInStep)
{
  struct Case {
    const char* name;
    bool serverStarts, clientStarts;
  };
  // In the third case both requests cross, and the sides must still settle on one set of keys.
  for (const Case& c : {Case{"server", true, false}, Case{"client", false, true},
                        Case{"both at once", true, true}}) {
    SCOPED_TRACE(c.name);
    Pair p(0x0204);
    p.start();
    std::string oldOut = bytesOf(p.server.core.outgoingMaster);
    std::string oldIn = bytesOf(p.server.core.incomingMaster);
    if (c.serverStarts)
      p.server.core.initiateKeyRenegotiation();
    if (c.clientStarts)
      p.client.core.initiateKeyRenegotiation();
    exchange(p.server, p.client);
    expectKeysAgree(p);
    EXPECT_NE(oldOut, bytesOf(p.server.core.outgoingMaster));
    EXPECT_NE(oldIn, bytesOf(p.server.core.incomingMaster));
    EXPECT_EQ(0u, p.server.core.outgoingCounter);
    EXPECT_EQ(0u, p.server.core.incomingCounter);

    // A change to another level, then a refresh at the same level: the
    // counter advances each time and the keys change with it.
    for (uint32_t n : {1u, 2u}) {
      // Starting from level 1, the first round moves to 2 and the second asks for 2 again. Only
      // the server's outgoing direction moves, so n is its outgoing and the client's incoming
      // counter.
      std::string before = p.server.outKeys.back();
      p.server.core.changeOutgoingLevel(2);
      exchange(p.server, p.client);
      EXPECT_EQ(n, p.server.core.outgoingCounter);
      EXPECT_EQ(n, p.client.core.incomingCounter);
      EXPECT_EQ(2, p.client.core.incomingLevel);
      EXPECT_NE(before, p.server.outKeys.back());
      expectKeysAgree(p);
    }
  }
}

TEST(CipherCore, ExhaustedCounterRefusesALevelChange)
{
  Pair p(0x0204);
  p.start();
  // One more step would wrap the counter to 0. The refusal has to come before anything changes:
  // counter and level stay and no message is written.
  p.server.core.outgoingCounter = 0xFFFFFFFFu;
  EXPECT_EQ("RFB protocol error: re-key needed",
            expectThrow([&] { p.server.core.changeOutgoingLevel(2); }));
  EXPECT_EQ(0xFFFFFFFFu, p.server.core.outgoingCounter);
  EXPECT_EQ(1, p.server.core.outgoingLevel);
  EXPECT_TRUE(p.server.take().empty());
}

TEST(CipherCore, BadDigestIsRefused)
{
  Pair p(0x0303);
  p.server.core.startEncryption(0, nullptr);
  p.client.core.startEncryption(0, nullptr);
  std::string fromClient = p.client.take();
  // The 38 bytes end with the 32-byte digest, so index 31 lies inside it. The flipped bit leaves
  // the message's form intact, and the digest comparison has to notice it.
  fromClient[fromClient.size() - 7] ^= 0x01;
  EXPECT_EQ("RFB protocol error: security failure (digest mismatch)",
            expectThrow([&] { receive(p.server, fromClient); }));
  // A failed check reports no digest and leaves the core in its initial phase.
  EXPECT_TRUE(p.server.verified.empty());
  EXPECT_TRUE(p.server.core.initialCookies);
}

TEST(CipherCore, MalformedKeyChangeMessagesAreRefused)
{
  struct Case {
    const char* name;
    bool afterInitialPhase;
    std::string body;  // after the type byte
    bool asDigest;
    const char* error;
  };
  std::string nonce(32, '\x33');
  // Subtype 0 is followed by two flags, nonce present and keys changed; subtype 1 by a level. The
  // lengths are explicit because the bodies contain zero bytes.
  const Case cases[] = {
      {"initial with nonce", false, std::string("\0\1\1", 3) + nonce, false,
       "bad initial SetKeysNegotiate"},
      {"initial without key change", false, std::string("\0\0\0", 3), false,
       "bad initial SetKeysNegotiate"},
      {"level change before keys", false, std::string("\1\1", 2), false,
       "cipher not established"},
      {"subtype 3", false, std::string("\3", 1), false, "invalid subtype"},
      {"digest of subtype 0", false, std::string("\0", 1) + std::string(32, '\0'), true,
       "digest message required"},
      {"nothing at all", true, std::string("\0\0\0", 3), false, "bad key exchange sequence"},
      {"response without request", true, std::string("\0\1\1", 3) + nonce, false,
       "bad key exchange sequence"},
      {"level not defined", true, std::string("\1\7", 2), false, "level 7 not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(0x0202);
    // The phase decides the error: 0, 0, 0 is a bad initial message before the first exchange and
    // a bad sequence after it.
    if (c.afterInitialPhase)
      p.start();
    rdr::MemInStream in(c.body.data(), static_cast<int>(c.body.size()));
    std::string text = expectThrow([&] {
      if (c.asDigest)
        p.server.core.verifyDigest(in, 0, nullptr);
      else
        p.server.core.processMsg(in);
    });
    EXPECT_EQ(std::string("RFB protocol error: ") + c.error, text);
  }
}

TEST(CipherCore, StateRoundTripsAndTheRebuiltCoreContinuesIdentically)
{
  Pair p(0x0204);
  p.start();
  // Brings the state away from its defaults: after the renegotiation the counter is 0, and the
  // level change makes it 1 at level 2.
  p.client.core.initiateKeyRenegotiation();
  exchange(p.server, p.client);
  p.server.core.changeOutgoingLevel(2);
  exchange(p.server, p.client);

  rdr::MemOutStream state;
  p.server.core.serialize(state);
  ASSERT_EQ(rfb::CipherCore::stateLength, state.length());
  std::string written(reinterpret_cast<const char*>(state.data()), state.length());

  Side rebuilt(0x0204, true);
  rdr::MemInStream in(written.data(), static_cast<int>(written.size()));
  rebuilt.core.unserialize(in);
  EXPECT_FALSE(rebuilt.core.initialCookies);
  rdr::MemOutStream again;
  rebuilt.core.serialize(again);
  // Equal bytes after a second pass show that unserialize lost nothing that serialize writes.
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(again.data()), again.length()));

  // The same key change from the original and from the rebuilt core: the
  // same bytes, and the client accepts them.
  p.server.core.changeOutgoingLevel(1);
  rebuilt.core.changeOutgoingLevel(1);
  std::string original = p.server.take();
  ASSERT_EQ(original, rebuilt.take());
  EXPECT_EQ(p.server.outKeys.back(), rebuilt.outKeys.back());
  receive(p.client, original);
  EXPECT_EQ(rebuilt.outKeys.back(), p.client.inKeys.back());
  plat::MBuf<unsigned char> a, b;
  // The incoming direction wasn't touched by the level change, so it is compared separately.
  p.server.core.getKeyingMaterial(a, 32, true);
  rebuilt.core.getKeyingMaterial(b, 32, true);
  EXPECT_EQ(bytesOf(a), bytesOf(b));
}

TEST(CipherCore, StateFromOutsideIsCheckedBeforeUse)
{
  Pair p(0x0202);
  p.start();
  rdr::MemOutStream state;
  p.server.core.serialize(state);
  std::string good(reinterpret_cast<const char*>(state.data()), state.length());
  // 96 + 2 + 96 gives 194, the incoming level's byte; the outgoing level is the next one.
  const int levelOffset = 3 * 32 + 2 + 2 * 48;
  struct Case {
    const char* name;
    int offset;
    char value;
  };
  for (const Case& c : {Case{"incoming level 0", levelOffset, 0},
                        Case{"outgoing level 2 of a one-level suite", levelOffset + 1, 2},
                        Case{"outgoing level 255", levelOffset + 1, '\xff'}}) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    bad[c.offset] = c.value;
    Side target(0x0202, true);
    std::string before = bytesOf(target.core.localNonce);
    rdr::MemInStream in(bad.data(), static_cast<int>(bad.size()));
    // Any error will do. What counts is that the core still looks new afterwards, so the state has
    // to be checked before it is taken over.
    EXPECT_NE("(nothing thrown)", expectThrow([&] { target.core.unserialize(in); }));
    EXPECT_TRUE(target.core.initialCookies);
    EXPECT_EQ(1, target.core.incomingLevel);
    EXPECT_EQ(0, target.core.incomingMaster.length);
  }

  Side target(0x0202, true);
  // One byte short: the read runs out at the very end, yet the core must still look new.
  rdr::MemInStream shortIn(good.data(), static_cast<int>(good.size()) - 1);
  EXPECT_THROW(target.core.unserialize(shortIn), rdr::EndOfStream);
  EXPECT_TRUE(target.core.initialCookies);
  EXPECT_EQ(0, target.core.incomingMaster.length);
}

}  // namespace
