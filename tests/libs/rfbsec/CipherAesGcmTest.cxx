/*
 * Checks the AES-GCM record layer for both key sizes: how it cuts key and IV from the core's
 * material, changes keys, hands its state over and leaves the connection when destroyed. Records
 * are opened and sealed by separate helpers, so the layer isn't tested against itself. Setting the
 * keys of a direction puts the layer's stream in place on the connection, and reads and writes
 * through the pipe then pass through it.
 */
#include "libs/rfbsec/CipherAesGcm.h"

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
using ra4test::plus;

TEST(CipherAesGcmTest, KeysAndIvsAreCutFromTheCoresMaterial)
{
  struct Case {
    int suite;
    int keyBytes;
  };
  for (const Case& c : {Case{0x0202, 16}, Case{0x0303, 32}}) {
    SCOPED_TRACE(c.suite);
    RecordPipe pipe(c.suite);
    rfbsec::CipherAesGcm layer(c.suite, &pipe.conn, true);
    EXPECT_EQ(layer.keyBytes, c.keyBytes);
    // No keys yet: the connection still writes in clear.
    pipe.write("plain");
    EXPECT_EQ(pipe.takeOutput(), "plain");

    layer.setOutgoingKeys(pipe.core);
    ASSERT_EQ(pipe.conn.os, layer.aos.get());
    // The key comes first and a 12-byte IV follows, so 28 bytes are needed for suite 0x0202 and 44
    // for 0x0303.
    std::string out = pipe.material(c.keyBytes + 12, false);
    std::string key = out.substr(0, c.keyBytes), iv = out.substr(c.keyBytes);
    pipe.write("first");
    EXPECT_EQ(gcmOpen(key, iv, pipe.takeOutput()), "first");
    pipe.write("second");
    // The IV goes up by one for each record, so the second opens with the IV plus one.
    EXPECT_EQ(gcmOpen(key, plus(iv, 1), pipe.takeOutput()), "second");

    layer.setIncomingKeys(pipe.core);
    ASSERT_EQ(pipe.conn.is, layer.ais.get());
    std::string in = pipe.material(c.keyBytes + 12, true);
    // The directions must have different material; otherwise a layer that mixed them up would
    // still pass the checks.
    EXPECT_NE(hex(in), hex(out.substr(0, in.size())));
    pipe.send(gcmSeal(in.substr(0, c.keyBytes), in.substr(c.keyBytes), "from client"));
    EXPECT_EQ(pipe.read(11), "from client");
  }
}

TEST(CipherAesGcmTest, NewOutgoingKeysSealWhatIsPendingUnderTheOldOnes)
{
  RecordPipe pipe(0x0202);
  rfbsec::CipherAesGcm layer(0x0202, &pipe.conn, true);
  layer.setOutgoingKeys(pipe.core);
  std::string old = pipe.material(28, false);
  // Goes to the stream directly and isn't flushed, so the text is still waiting when the new keys
  // arrive.
  layer.aos->writeBytes("pending", 7);
  pipe.core.outgoingCounter++;
  layer.setOutgoingKeys(pipe.core);
  std::string fresh = pipe.material(28, false);
  EXPECT_EQ(gcmOpen(old.substr(0, 16), old.substr(16), pipe.takeOutput()), "pending");
  pipe.write("after");
  // The IV is the fresh one with nothing added: the count starts over with new keys.
  EXPECT_EQ(gcmOpen(fresh.substr(0, 16), fresh.substr(16), pipe.takeOutput()), "after");
}

TEST(CipherAesGcmTest, HandOverContinuesBothStreams)
{
  RecordPipe pipe(0x0303);
  rfbsec::CipherAesGcm layer(0x0303, &pipe.conn, true);
  layer.setOutgoingKeys(pipe.core);
  layer.setIncomingKeys(pipe.core);
  // The 44 bytes are a 32-byte key and a 12-byte IV.
  std::string out = pipe.material(44, false), in = pipe.material(44, true);
  pipe.write("one");
  pipe.takeOutput();
  // Half a record from the client is in flight at the hand-over.
  std::string record = gcmSeal(in.substr(0, 32), in.substr(32), "client text");
  pipe.send(record.substr(0, 5));
  // No plaintext may come out of an incomplete record. The check also makes the layer take in the
  // five bytes before its state is saved.
  EXPECT_FALSE(pipe.conn.is->check(false, 1));

  rdr::MemOutStream state;
  layer.serialize(state);

  RecordPipe other(0x0303);
  rfbsec::CipherAesGcm restored(0x0303, &other.conn, true);
  rdr::MemInStream stateIn(state.data(), state.length());
  restored.unserialize(stateIn);
  ASSERT_EQ(other.conn.is, restored.ais.get());
  ASSERT_EQ(other.conn.os, restored.aos.get());
  // Only the rest of the record is sent, from byte 5 on, so it can be opened only if the first
  // five bytes travelled in the state.
  other.send(record.substr(5));
  EXPECT_EQ(other.read(11), "client text");
  other.write("two");
  // "one" used up the first IV before the hand-over, so "two" must use the next; starting again
  // would repeat an IV under the same key.
  EXPECT_EQ(gcmOpen(out.substr(0, 32), plus(out.substr(32), 1), other.takeOutput()), "two");
}

TEST(CipherAesGcmTest, DestroyedLayerLeavesThePlainStreams)
{
  RecordPipe pipe(0x0202);
  {
    // The inner scope ends the layer's life before the pipe's. Its destructor has to put the plain
    // streams back, or the connection would keep pointers to destroyed ones.
    rfbsec::CipherAesGcm layer(0x0202, &pipe.conn, true);
    layer.setOutgoingKeys(pipe.core);
    layer.setIncomingKeys(pipe.core);
  }
  EXPECT_EQ(pipe.conn.is, &pipe.in);
  EXPECT_EQ(pipe.conn.os, &pipe.out);
}

}  // namespace
