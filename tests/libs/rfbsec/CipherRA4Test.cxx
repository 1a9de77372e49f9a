/*
 * Runs the RA4 key exchange entirely in memory and checks its messages, results and refusals. Side
 * joins an exchange to a key provider and a writer that collects what it sends, and a test carries
 * each message body from one side's writer into the other's runState. Both sides send their keys
 * on start, answer the peer's keys with an encrypted half nonce, and finish once the peer's half
 * has arrived. Taking messages, the premaster or the transcript empties the source, so the order
 * of these calls matters.
 */
#include "libs/rfbsec/CipherRA4.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/EcKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"

namespace {

using ra4test::KeyProvider;
using ra4test::Message;
using ra4test::MessageWriter;
using ra4test::hex;
using ra4test::rsaKey;

// One side of an exchange with its key and writer.
struct Side {
  Side(int suite, bool isServer, int keyBits, bool keyAtOnce = true)
      : provider(&rsaKey(keyBits), keyAtOnce), ra4(suite, nullptr, &provider, isServer)
  {
  }
  // Runs one whole message; false when the exchange wanted more of it.
  bool feed(const std::string& body)
  {
    // The stream lives for this call only, so a partial body could not be continued by a later
    // feed.
    rdr::MemInStream in(body.data(), static_cast<int>(body.size()));
    return ra4.runState(&writer, &in);
  }
  // Drains the writer and expects exactly one message in it, so it also catches a message sent
  // twice. On a wrong count it records a failure and returns an empty string, which keeps m[0]
  // from being read out of range.
  std::string one()
  {
    std::vector<Message> m = writer.take();
    EXPECT_EQ(m.size(), 1u);
    if (m.size() != 1)
      return "";
    EXPECT_EQ(m[0].type, 23);
    return m[0].body;
  }
  // Moves the secret out of the exchange, so call it once per side and keep the result. The
  // explicit length matters because the bytes may include zeros.
  std::string premaster()
  {
    plat::MBuf<unsigned char> p;
    ra4.getPremaster(p);
    return std::string(reinterpret_cast<char*>(p.data), p.length);
  }
  std::string transcript()
  {
    plat::MBuf<unsigned char> t;
    ra4.takeTranscript(t);
    return std::string(reinterpret_cast<char*>(t.data), t.length);
  }

  // ra4 holds a pointer to provider, so provider must be declared first: members are destroyed in
  // reverse order, and an exchange with a key request outstanding cancels it on destruction.
  KeyProvider provider;
  MessageWriter writer;
  rfbsec::CipherRA4 ra4;
};

// The plaintext of an OAEP block of the second message, by the recipient's key.
std::string openHalf(int keyBits, const std::string& block, int hashBits)
{
  // The block is passed with its U16 length, which decryptOaep reads from the stream. hashBits
  // must be the suite's own, 512 for 0x0303 and 256 for the others used here, or the block does
  // not open.
  rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
  plat::MBuf<unsigned char> out;
  EXPECT_TRUE(rsaKey(keyBits).decryptOaep(&in, out, hashBits));
  return std::string(reinterpret_cast<char*>(out.data), out.length);
}

// Joins type and text with a colon. An exception with an empty type therefore gives a string that
// starts with ": ", as several expectations below do.
std::string errorOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const plat::Exception& e) {
    return std::string(e.type) + ": " + e.text;
  }
  return "no error";
}

// With variableE the exponent takes only the room it needs, as in the key messages; without it the
// form has a fixed size, as in the hand-over. A 2048-bit key with exponent 65537 takes 265 bytes
// in the first form and 516 in the second.
std::string publicForm(crypto::RsaPrivateKey& key, bool variableE)
{
  crypto::RsaPublicKey pub;
  key.copyPublicKey(pub);
  rdr::MemOutStream out;
  pub.writePublic(&out, variableE);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

TEST(CipherRA4Test, BothSidesDeriveTheSamePremasterAndTranscript)
{
  struct Case {
    int suite;
    int half;
    int hashBits;
  };
  for (const Case& c : {Case{0x0202, 16, 256}, Case{0x0303, 32, 512}, Case{0x0204, 16, 256}}) {
    SCOPED_TRACE(c.suite);
    Side server(c.suite, true, 2048);
    Side client(c.suite, false, 2048);

    server.ra4.start(&server.writer);
    std::vector<Message> first = server.writer.take();
    ASSERT_EQ(first.size(), 1u);
    // The server's keys must reach the client without waiting for more.
    EXPECT_TRUE(first[0].flushed);
    std::string serverKeys = first[0].body;
    client.ra4.start(&client.writer);
    first = client.writer.take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].flushed);
    std::string clientKeys = first[0].body;
    // U8 32, the value, then the variable form of a 2048-bit key with 65537.
    EXPECT_EQ(serverKeys.size(), 33u + 265u);
    EXPECT_EQ(serverKeys.substr(0, 1), std::string(1, '\x20'));
    EXPECT_EQ(serverKeys.substr(33), publicForm(rsaKey(2048), true));

    EXPECT_TRUE(server.feed(clientKeys));
    // The server has now sent its own half but still lacks the client's, so it must not report the
    // end yet.
    EXPECT_FALSE(server.ra4.finished());
    std::vector<Message> second = server.writer.take();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].flushed);
    std::string serverHalf = second[0].body;
    EXPECT_TRUE(client.feed(serverKeys));
    std::string clientHalf = client.one();
    // U16 256, then the OAEP block of the peer's width.
    EXPECT_EQ(clientHalf.size(), 2u + 256u);

    EXPECT_TRUE(server.feed(clientHalf));
    EXPECT_TRUE(client.feed(serverHalf));
    ASSERT_TRUE(server.ra4.finished());
    ASSERT_TRUE(client.ra4.finished());

    std::string premaster = server.premaster();
    EXPECT_EQ(hex(premaster), hex(client.premaster()));
    // U16 length 32, the shared secret, the client's half, then the server's. With 16-byte halves
    // that is 2 + 32 + 32 = 66 bytes, the client's half at 34 and the server's at 50; with 32-byte
    // halves it is 98.
    ASSERT_EQ(premaster.size(), 2u + 32u + 2u * c.half);
    EXPECT_EQ(hex(premaster.substr(0, 2)), "0020");
    // Each half is what its sender encrypted to the other side's key.
    EXPECT_EQ(hex(premaster.substr(34, c.half)), hex(openHalf(2048, clientHalf, c.hashBits)));
    EXPECT_EQ(hex(premaster.substr(34 + c.half, c.half)),
              hex(openHalf(2048, serverHalf, c.hashBits)));
    // The exchange keeps no copy of its secrets once they were taken.
    EXPECT_EQ(server.ra4.nonce.length, 0);
    EXPECT_EQ(server.ra4.sharedSecret.length, 0);

    std::string transcript = server.transcript();
    // Two 33-byte values and two 265-byte keys: 66 + 530 = 596. The client's part comes first
    // within each pair on both sides, whichever message was sent or received first.
    EXPECT_EQ(transcript.size(), 596u);
    EXPECT_EQ(hex(transcript), hex(clientKeys.substr(0, 33) + serverKeys.substr(0, 33) +
                                   clientKeys.substr(33) + serverKeys.substr(33)));
    EXPECT_EQ(hex(client.transcript()), hex(transcript));
    EXPECT_EQ(server.ra4.transcript.length, 0);
  }
}

TEST(CipherRA4Test, HandOverCarriesOnlyTheClientKey)
{
  Side server(0x0202, true, 2048);
  Side client(0x0202, false, 2048);
  server.ra4.start(&server.writer);
  client.ra4.start(&client.writer);
  std::string clientKeys = client.one();
  // The server's keys must be taken before the next line feeds it: that makes it write its half as
  // well, and one() accepts only a single message.
  ASSERT_TRUE(client.feed(server.one()));
  ASSERT_TRUE(server.feed(clientKeys));
  ASSERT_TRUE(server.feed(client.one()));
  ASSERT_TRUE(server.ra4.finished());

  rdr::MemOutStream out;
  server.ra4.serialize(out);
  std::string state(reinterpret_cast<const char*>(out.data()), out.length());
  ASSERT_EQ(state.size(), 2u + 516u);
  // This is the U16 length of the key, 0x0204 = 516, and not a suite number; the suite here is
  // 0x0202.
  EXPECT_EQ(hex(state.substr(0, 2)), "0204");
  EXPECT_EQ(hex(state.substr(2)), hex(publicForm(rsaKey(2048), false)));

  // A provider without a key shows that a restored exchange needs none: unserialize alone makes it
  // finished, and no request is made.
  KeyProvider none(nullptr);
  rfbsec::CipherRA4 restored(0x0202, nullptr, &none, true);
  rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
  restored.unserialize(in);
  EXPECT_TRUE(restored.finished());
  EXPECT_EQ(restored.keyProvider, nullptr);
  EXPECT_EQ(none.requests, 0);
  EXPECT_EQ(hex(restored.peerKeyData.data, restored.peerKeyData.length), hex(state.substr(2)));
}

TEST(CipherRA4Test, MessagesArrivingByteByByteGiveTheSameResult)
{
  Side server(0x0202, true, 1024);
  Side client(0x0202, false, 1024);
  server.ra4.start(&server.writer);
  client.ra4.start(&client.writer);
  std::string clientKeys = client.one();
  std::string serverKeys = server.one();
  client.feed(serverKeys);
  std::string clientHalf = client.one();

  // One pipe serves both messages, so bytes of an unfinished message stay available from one
  // runState call to the next.
  rdr::MemIoStream pipe;
  int calls = 0;
  for (const std::string& msg : {clientKeys, clientHalf}) {
    bool done = false;
    for (char byte : msg) {
      ASSERT_FALSE(done) << "handled before its last byte";
      pipe.writeBytes(&byte, 1);
      pipe.flush();
      done = server.ra4.runState(&server.writer, &pipe);
      calls++;
    }
    EXPECT_TRUE(done);
  }
  EXPECT_GT(calls, 2);
  ASSERT_TRUE(server.ra4.finished());
  client.feed(server.one());
  EXPECT_EQ(hex(server.premaster()), hex(client.premaster()));
}

TEST(CipherRA4Test, KeyArrivingLaterSendsBothMessagesThen)
{
  Side server(0x0202, true, 1024, false);
  Side client(0x0202, false, 1024);
  server.ra4.start(&server.writer);
  EXPECT_TRUE(server.writer.take().empty());
  EXPECT_EQ(server.provider.requests, 1);
  client.ra4.start(&client.writer);
  // The client's keys are accepted while the server's own key is still awaited, but the server's
  // half is held back because its keys have to go out first.
  EXPECT_TRUE(server.feed(client.one()));
  EXPECT_TRUE(server.writer.take().empty());

  server.provider.answer();
  std::vector<Message> sent = server.writer.take();
  ASSERT_EQ(sent.size(), 2u);
  // The order is part of the check: keys first, then the half.
  EXPECT_TRUE(client.feed(sent[0].body));
  EXPECT_TRUE(client.feed(sent[1].body));
  EXPECT_TRUE(server.feed(client.one()));
  ASSERT_TRUE(server.ra4.finished());
  EXPECT_EQ(hex(server.premaster()), hex(client.premaster()));
  EXPECT_EQ(server.provider.cancels, 0);
}

TEST(CipherRA4Test, OutstandingKeyRequestIsCancelled)
{
  // Declared outside the inner block so that it outlives the exchange and can be examined after
  // the cancellation.
  KeyProvider provider(&rsaKey(1024), false);
  MessageWriter writer;
  {
    rfbsec::CipherRA4 ra4(0x0202, nullptr, &provider, true);
    ra4.start(&writer);
    EXPECT_NE(provider.waiting, nullptr);
  }
  EXPECT_EQ(provider.cancels, 1);
  EXPECT_EQ(provider.waiting, nullptr);
}

TEST(CipherRA4Test, KeysSmallerThanTheSuiteNeedsAreRefused)
{
  // The server's own key: 1024 bits cannot serve RA4_256.
  {
    Side server(0x0303, true, 1024);
    EXPECT_EQ(errorOf([&] { server.ra4.start(&server.writer); }),
              ": RSA key size of 1024 bits does not meet the 2048 bits required for RA4_256");
    EXPECT_TRUE(server.writer.take().empty());
  }
  // The client's key counts in whole bytes: 1020 bits pass as 1024, 1016 do
  // not.
  struct Case {
    int suite;
    int clientBits;
    const char* error;
  };
  // 1020 bits need 128 bytes, which count as 1024 bits; 1016 bits fill exactly 127 bytes and stay
  // below the minimum.
  const Case cases[] = {
      {0x0202, 1020, "no error"},
      {0x0202, 1016, "ProtocolError: RFB protocol error: illegal key size"},
      {0x0303, 1024, "ProtocolError: RFB protocol error: illegal key size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientBits);
    // The server's key is large enough for both suites, so a refusal can only come from the
    // client's key.
    Side server(c.suite, true, 2048);
    server.ra4.start(&server.writer);
    // A client of ours would refuse its own small key, so the message is
    // made here.
    crypto::EcKey ec(0);
    ec.generate();
    rdr::MemOutStream out;
    ec.writePublic(&out);
    std::string keys(reinterpret_cast<const char*>(out.data()), out.length());
    keys += publicForm(rsaKey(c.clientBits), true);
    // "no error" means only that the key was accepted; the exchange still waits for the client's
    // half.
    EXPECT_EQ(errorOf([&] { server.feed(keys); }), c.error);
  }
}

// One good exchange supplies the messages, and each block spoils one of them for a new server. The
// client's half can be reused because every server here has the same 1024-bit RSA key.
TEST(CipherRA4Test, MalformedPeerMessagesEndTheExchange)
{
  Side server(0x0202, true, 1024);
  Side client(0x0202, false, 1024);
  server.ra4.start(&server.writer);
  client.ra4.start(&client.writer);
  std::string clientKeys = client.one();
  std::string serverKeys = server.one();
  client.feed(serverKeys);
  std::string clientHalf = client.one();

  {
    Side fresh(0x0202, true, 1024);
    fresh.ra4.start(&fresh.writer);
    std::string bad = clientKeys;
    bad[0] = 31;
    EXPECT_EQ(errorOf([&] { fresh.feed(bad); }), ": Bad length");
  }
  {
    Side fresh(0x0202, true, 1024);
    fresh.ra4.start(&fresh.writer);
    // The key follows the 33 bytes of length and value, so its big-endian bit count is at 33 to
    // 36: 0x00002008 is 8192 + 8.
    std::string bad = clientKeys;
    // A bit count of 8200.
    bad[33] = 0;
    bad[34] = 0;
    bad[35] = 0x20;
    bad[36] = 0x08;
    EXPECT_EQ(errorOf([&] { fresh.feed(bad); }), "Rsa: Unsupported RSA key length");
  }
  {
    // The second message while the server has no key of its own yet.
    Side waiting(0x0202, true, 1024, false);
    waiting.ra4.start(&waiting.writer);
    ASSERT_TRUE(waiting.feed(clientKeys));
    EXPECT_EQ(errorOf([&] { waiting.feed(clientHalf); }),
              "ProtocolError: RFB protocol error: Public key not yet sent");
  }
  {
    Side fresh(0x0202, true, 1024);
    fresh.ra4.start(&fresh.writer);
    ASSERT_TRUE(fresh.feed(clientKeys));
    std::string bad = clientHalf;
    // Byte 40 lies beyond the U16 length, so the block is still read whole and the failure comes
    // from decryption.
    bad[40] ^= 1;
    std::string error = errorOf([&] { fresh.feed(bad); });
    // Compares only the start of the text; the reason after the prefix is left open.
    EXPECT_EQ(error.rfind("Rsa: RSA decrypt error: ", 0), 0u) << error;
    EXPECT_FALSE(fresh.ra4.finished());
  }
  {
    // A half of 15 bytes, well encrypted.
    Side fresh(0x0202, true, 1024);
    fresh.ra4.start(&fresh.writer);
    ASSERT_TRUE(fresh.feed(clientKeys));
    crypto::RsaPublicKey serverPub;
    rsaKey(1024).copyPublicKey(serverPub);
    rdr::MemOutStream out;
    // Encrypted to the right key with the suite's hash, so it decrypts and only the length check,
    // 15 against 16, can refuse it.
    serverPub.encryptOaep(&out, 15, "fifteen bytes!!", 256);
    std::string shortHalf(reinterpret_cast<const char*>(out.data()), out.length());
    EXPECT_EQ(errorOf([&] { fresh.feed(shortHalf); }),
              "ProtocolError: RFB protocol error: Remote nonce size incorrect");
  }
}

}  // namespace
