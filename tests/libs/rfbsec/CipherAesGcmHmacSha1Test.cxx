/*
 * Checks a record layer that uses AES-GCM at level 1 and plain text with an HMAC-SHA-1 tag at
 * level 2, each direction switching on its own. The tests set level and key counter in the pipe's
 * core, hand the core to the layer, and compare its records with ones built independently from the
 * same keying material. Level, counter and material must belong together: the core is changed
 * first, then the layer is keyed, and the material is read before the counter moves again.
 */
#include "libs/rfbsec/CipherAesGcmHmacSha1.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/rfbsec/support/RecordFixtures.h"

namespace {

using ra4test::RecordPipe;
using ra4test::gcmOpen;
using ra4test::gcmSeal;
using ra4test::hex;
using ra4test::hmacSha1Tag;
using ra4test::plus;

// The layer after the outgoing direction has dropped to level 2 with a
// partial AES-GCM message pending at the switch.
struct Dropped {
  Dropped() : layer(&pipe.conn, true)
  {
    layer.setOutgoingKeys(pipe.core);
    layer.setIncomingKeys(pipe.core);
    // Taken before the counter moves, since this is the material that seals the pending text.
    aes = pipe.material(80, false);
    // Written without a flush, so the seven bytes are still in the AES-GCM stream when the keys
    // change.
    layer.os()->writeBytes("pending", 7);
    pipe.core.outgoingLevel = 2;
    pipe.core.outgoingCounter++;
    layer.setOutgoingKeys(pipe.core);
    hmac = pipe.material(80, false);
  }

  RecordPipe pipe{0x0204};
  rfbsec::CipherAesGcmHmacSha1 layer;
  std::string aes;
  std::string hmac;
};

TEST(CipherAesGcmHmacSha1Test, LevelOneIsAesGcm128FromTheFirst28Bytes)
{
  RecordPipe pipe(0x0204);
  rfbsec::CipherAesGcmHmacSha1 layer(&pipe.conn, true);
  // Before it has keys the layer offers no streams of its own.
  EXPECT_EQ(layer.is(), nullptr);
  EXPECT_EQ(layer.os(), nullptr);
  layer.setOutgoingKeys(pipe.core);
  layer.setIncomingKeys(pipe.core);
  EXPECT_EQ(layer.os(), layer.aos.get());
  EXPECT_EQ(layer.is(), layer.ais.get());
  // Level 1 uses 28 of the 80 bytes: 0 to 15 are the key and 16 to 27 the IV. The other 52 matter
  // only at level 2.
  std::string out = pipe.material(80, false), in = pipe.material(80, true);
  pipe.write("to client");
  EXPECT_EQ(gcmOpen(out.substr(0, 16), out.substr(16, 12), pipe.takeOutput()), "to client");
  pipe.send(gcmSeal(in.substr(0, 16), in.substr(16, 12), "to server"));
  EXPECT_EQ(pipe.read(9), "to server");
}

TEST(CipherAesGcmHmacSha1Test, LevelTwoSendsInClearWithAnHmacSha1Tag)
{
  Dropped d;
  // The pending text went out first, sealed under the old key.
  std::string sent = d.pipe.takeOutput();
  EXPECT_EQ(gcmOpen(d.aes.substr(0, 16), d.aes.substr(16, 12), sent), "pending");
  EXPECT_EQ(d.layer.aos, nullptr);
  ASSERT_EQ(d.pipe.conn.os, d.layer.hmacOut.get());

  // At level 2 all 80 bytes are used: 64 for the HMAC key and 16 for the starting counter.
  std::string key = d.hmac.substr(0, 64), counter = d.hmac.substr(64, 16);
  d.pipe.write("integrity only");
  // The length prefix 00 0e is the 14 characters of the text. The string needs its explicit size
  // of 2, because its first byte is zero and would otherwise end it.
  EXPECT_EQ(hex(d.pipe.takeOutput()),
            hex(std::string("\x00\x0e", 2) + "integrity only" +
                hmacSha1Tag(key, counter, "integrity only")));
  d.pipe.write("next");
  // The second record's tag is made with the counter plus one, which shows that the counter steps
  // once per record.
  EXPECT_EQ(hex(d.pipe.takeOutput()),
            hex(std::string("\x00\x04", 2) + "next" + hmacSha1Tag(key, plus(counter, 1), "next")));

  // The client's direction keeps AES-GCM until the client changes it.
  EXPECT_EQ(d.layer.is(), d.layer.ais.get());
  EXPECT_EQ(d.pipe.conn.is, d.layer.ais.get());
}

TEST(CipherAesGcmHmacSha1Test, ClientDirectionFollowsTheLevelItAnnounces)
{
  Dropped d;
  // Dropped changed just the outgoing side, so the incoming level and counter are moved here to
  // switch the other direction.
  d.pipe.core.incomingLevel = 2;
  d.pipe.core.incomingCounter++;
  d.layer.setIncomingKeys(d.pipe.core);
  EXPECT_EQ(d.layer.ais, nullptr);
  ASSERT_EQ(d.pipe.conn.is, d.layer.hmacIn.get());
  std::string in = d.pipe.material(80, true);
  d.pipe.send(std::string("\x00\x05", 2) + "hello" +
              hmacSha1Tag(in.substr(0, 64), in.substr(64), "hello"));
  EXPECT_EQ(d.pipe.read(5), "hello");

  // A forged tag ends the stream.
  d.pipe.send(std::string("\x00\x05", 2) + "forgd" + std::string(20, '\0'));
  // Twenty zero bytes fill the place of the tag, the size of a SHA-1 digest, so the record is
  // complete and fails on its content, not on its length.
  EXPECT_ANY_THROW(d.pipe.read(5));
}

// The records of one direction at a level, as a peer makes them from that
// direction's fresh keying material (both forms are deterministic): AES-GCM-128 at 1, HMAC-SHA-1 at 2; the
// n-th record after the change.
std::string peerRecord(int level, const std::string& material, int n, const std::string& text)
{
  // A big-endian U16: a text of 300 bytes gives 01 2c. It is used at level 2 only; at level 1 the
  // result of gcmSeal is the whole record.
  std::string length{static_cast<char>(text.size() >> 8), static_cast<char>(text.size())};
  if (level == 1)
    return gcmSeal(material.substr(0, 16), plus(material.substr(16, 12), n), text);
  return length + text + hmacSha1Tag(material.substr(0, 64), plus(material.substr(64, 16), n), text);
}

// The five levels make four switches, two in each direction, so each kind of stream is also
// created again after having been replaced.
const int levelChanges[] = {1, 2, 1, 2, 1};

TEST(CipherAesGcmHmacSha1Test, ServerDirectionChangesLevelBackAndForth)
{
  RecordPipe pipe(0x0204);
  rfbsec::CipherAesGcmHmacSha1 layer(&pipe.conn, true);
  // The incoming side is keyed once and left alone while the outgoing side changes.
  layer.setIncomingKeys(pipe.core);
  for (int level : levelChanges) {
    SCOPED_TRACE("level " + std::to_string(level) + ", key counter " +
                 std::to_string(pipe.core.outgoingCounter));
    pipe.core.outgoingLevel = level;
    layer.setOutgoingKeys(pipe.core);
    std::string material = pipe.material(80, false);
    // The connection must already point at the new stream, since pipe.write goes through it.
    EXPECT_EQ(pipe.conn.os, layer.os());
    // Record 0 shows that the IV or counter starts afresh from the new material, and record 1 that
    // it advances.
    for (int n = 0; n < 2; n++) {
      std::string text = "server record " + std::to_string(n);
      pipe.write(text);
      EXPECT_EQ(hex(pipe.takeOutput()), hex(peerRecord(level, material, n, text)));
    }
    // Moved after the records are checked, so the first round uses the initial counter and each
    // later one gets new material, even when it returns to an earlier level.
    pipe.core.outgoingCounter++;
  }
}

TEST(CipherAesGcmHmacSha1Test, ClientDirectionChangesLevelBackAndForth)
{
  RecordPipe pipe(0x0204);
  rfbsec::CipherAesGcmHmacSha1 layer(&pipe.conn, true);
  layer.setOutgoingKeys(pipe.core);
  for (int level : levelChanges) {
    SCOPED_TRACE("level " + std::to_string(level) + ", key counter " +
                 std::to_string(pipe.core.incomingCounter));
    pipe.core.incomingLevel = level;
    layer.setIncomingKeys(pipe.core);
    std::string material = pipe.material(80, true);
    EXPECT_EQ(pipe.conn.is, layer.is());
    for (int n = 0; n < 2; n++) {
      std::string text = "client record " + std::to_string(n);
      pipe.send(peerRecord(level, material, n, text));
      std::string got;
      // An exception is recorded as a failure without leaving the test, so the later levels still
      // run; got then stays empty and the comparison fails too.
      EXPECT_NO_THROW(got = pipe.read(static_cast<int>(text.size())));
      EXPECT_EQ(got, text);
    }
    pipe.core.incomingCounter++;
  }
}

TEST(CipherAesGcmHmacSha1Test, HandOverNamesEachStreamsKind)
{
  Dropped d;
  // Drops the sealed "pending" record, so that later output holds only what follows the hand-over.
  d.pipe.takeOutput();
  rdr::MemOutStream state;
  d.layer.serialize(state);
  rdr::MemOutStream inState;
  // The incoming stream is serialized again by itself to learn its length. The state is a kind
  // byte, the incoming stream, a second kind byte and the outgoing stream, so the second kind lies
  // at 1 plus that length.
  d.layer.ais->serializeOut(&inState);
  std::string s(reinterpret_cast<const char*>(state.data()), state.length());
  // Guards the index used below and requires at least one byte of outgoing state.
  ASSERT_GT(s.size(), 2u + inState.length());
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1 + inState.length()], 2);

  RecordPipe other(0x0204);
  rfbsec::CipherAesGcmHmacSha1 restored(&other.conn, true);
  rdr::MemInStream in(state.data(), state.length());
  // The restored layer is given no keys from a core: streams, keys and counters come from the
  // state alone.
  restored.unserialize(in);
  EXPECT_EQ(other.conn.is, restored.ais.get());
  EXPECT_EQ(other.conn.os, restored.hmacOut.get());
  // Both continue with the same counter.
  d.pipe.write("same");
  other.write("same");
  EXPECT_EQ(hex(other.takeOutput()), hex(d.pipe.takeOutput()));
}

}  // namespace
