/*
 * Runs the server's RA2 security types against a client exchange in the same process, over two
 * memory pipes. Nothing runs in parallel: a test calls the server and the client in turn, and a
 * side that lacks input returns false and is called again later. Link holds both ends and plays
 * the client's part by hand once the exchange is through. Tests that need to stop halfway, inject
 * bytes or see an exception call the single steps themselves.
 */
#include "libs/rfbsec/SSecTypeRA2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/SecVerifier.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/rfbsec/SecTypeRA2.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"

// The client end of these tests is the exchange itself, which serves either
// end; the independent client in Python checks the wire forms.

namespace {

using ra4test::KeyProvider;

// Takes what is in the pipe without waiting for more, so an empty pipe gives "". The tests use
// this to prove that nothing was sent.
std::string drain(rdr::MemIoStream& s)
{
  std::string out;
  while (s.check(false, 1)) {
    out += static_cast<char>(s.readU8());
    s.checkpoint();
  }
  return out;
}

// Flushes at once because the reader runs next on this same thread, and nothing else would push
// the bytes out.
void put(rdr::OutStream* os, const std::string& bytes)
{
  os->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  os->flush();
}

// Takes exactly n bytes, unlike drain(). The sending side must have run before, since no other
// thread could supply them.
std::string read(rdr::InStream* is, int n)
{
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; i++)
    out[static_cast<size_t>(i)] = static_cast<char>(is->readU8());
  is->checkpoint();
  return out;
}

// Puts a one-byte length in front, so "bob" becomes 3, b, o, b. The text may have at most 255
// bytes.
std::string str8(const std::string& s)
{
  return std::string(1, static_cast<char>(s.size())) + s;
}

// A server type and a client exchange joined by two memory pipes.
struct Link : testsupport::LinkedConnections {
  // The two keys differ in size, so a test can tell whose key or nonce it sees by length alone:
  // 1024 bits for the server, 768 for the client. With serverKeyAtOnce false the server's request
  // stays open until serverKeys.answer() is called.
  explicit Link(int type_, bool serverKeyAtOnce = true, rfb::SecVerifier* approver = nullptr)
    : type(type_), serverKeys(&ra4test::rsaKey(1024), serverKeyAtOnce),
      clientKeys(&ra4test::rsaKey(768))
  {
    ra2.reset(new rfbsec::SSecTypeRA2(type, &server, &verifier, &serverKeys, approver));
    peer.reset(new rfbsec::SecTypeRA2(type, &client, &clientKeys, nullptr));
  }

  // Runs the server; true once it has finished. A close is kept.
  bool runServer()
  {
    // A close gives false just as waiting for input does; callers look at failure to tell the two
    // apart. The close is copied because the caught object ends with the handler.
    try {
      return ra2->processMsg();
    } catch (rfb::ConnClose& e) {
      failure.reset(new rfb::ConnClose(e));
      return false;
    }
  }

  // Both exchanges until neither moves.
  void exchange()
  {
    // The server goes first in each round because its public key opens the exchange. Rounds after
    // the end do no harm: a finished client just returns true again, which the assertion below
    // relies on.
    for (int i = 0; i < 6; i++) {
      runServer();
      peer->processMsg();
    }
    ASSERT_TRUE(peer->processMsg());
  }

  // The client's part after the exchange: requirement, credentials and,
  // for the "r" types, the renewal of the keys.
  void login(const std::string& user, const std::string& password)
  {
    exchange();
    runServer();
    EXPECT_EQ(read(peer->ais.get(), 1), std::string(1, '\1'));
    // The credentials travel through the peer's own streams for every type, also for 6 and 130,
    // whose later traffic is plain.
    put(peer->aos.get(), str8(user) + str8(password));
    runServer();
    // Both nonces still travel under the old keys. The client therefore sends its own before
    // deriveKeys() and reads the server's before that too; deriving earlier would leave the two
    // ends with different keys in the middle of the renewal.
    if (type == 13 || type == 133) {
      plat::MBuf<unsigned char> serverNonce(true);
      serverNonce.resize(peer->keyBytes);
      std::string n = read(peer->ais.get(), peer->keyBytes);
      memcpy(serverNonce.data, n.data(), n.size());
      peer->generateNonce();
      put(peer->aos.get(),
          std::string(reinterpret_cast<char*>(peer->localNonce.data), peer->keyBytes));
      peer->deriveKeys(serverNonce);
      done = runServer();
    } else {
      // isDone() is also true after a refusal, so failure has to be looked at first.
      done = !failure && ra2->isDone();
    }
  }

  int type;
  testsupport::AccountVerifier verifier;
  // The providers and the verifier are declared before ra2 and peer and so outlive them. The
  // server type needs this: its destructor cancels an open request at serverKeys.
  KeyProvider serverKeys;
  KeyProvider clientKeys;
  std::unique_ptr<rfbsec::SSecTypeRA2> ra2;
  std::unique_ptr<rfbsec::SecTypeRA2> peer;
  std::unique_ptr<rfb::ConnClose> failure;
  bool done = false;
};

// Gives the public half of a key in the form in which it crosses the wire, for comparison with the
// first message of either side.
std::string keyBytesOf(crypto::RsaPrivateKey& key)
{
  crypto::RsaPublicKey pub;
  key.copyPublicKey(pub);
  rdr::MemOutStream out;
  pub.writePublic(&out, false);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.length()));
}

}  // namespace

TEST(SSecTypeRA2, EachTypeEndsOnItsStreams)
{
  struct Case {
    int type;
    bool encrypted;
    int hashBytes;
  } cases[] = {{5, true, 20}, {13, true, 20}, {6, false, 20},
               {129, true, 32}, {133, true, 32}, {130, false, 32}};
  for (const Case& c : cases) {
    // Types 5, 13 and 6 hash to 20 bytes, the other three to 32. The encrypted flag tells which
    // streams the connection must be left with, and that is checked both by pointer and by
    // traffic.
    SCOPED_TRACE(c.type);
    Link link(c.type);
    EXPECT_EQ(link.ra2->ra2.hashBytes(), c.hashBytes);
    link.login("alice", "wonderland");
    ASSERT_TRUE(link.done);
    ASSERT_NE(link.server.session, nullptr);
    EXPECT_STREQ(link.server.session->getName(), "alice");
    // The server keeps the client's public key after the login, here the 768-bit one.
    rfb::ByteRange peerKey = link.ra2->peerPublicKey();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(peerKey.data),
                          static_cast<size_t>(peerKey.length)),
              keyBytesOf(ra4test::rsaKey(768)));
    // The next traffic in both directions.
    if (c.encrypted) {
      // The connection now reads through the decrypting stream, so the ping is written with the
      // client's encrypting one.
      EXPECT_EQ(link.server.is, link.ra2->ra2.ais.get());
      put(link.peer->aos.get(), "ping");
      EXPECT_EQ(read(link.server.is, 4), "ping");
      put(link.server.os, "pong");
      EXPECT_EQ(read(link.peer->ais.get(), 4), "pong");
    } else {
      EXPECT_EQ(link.server.is, &link.c2s);
      EXPECT_EQ(link.server.os, &link.s2c);
      put(link.server.os, "pong");
      // Read straight from the pipe, which shows that the bytes crossed it unencrypted.
      EXPECT_EQ(drain(link.s2c), "pong");
    }
  }
}

TEST(SSecTypeRA2, KeyAlreadyThereGoesOutFirst)
{
  Link link(5);
  // No client byte yet: message 1 only.
  EXPECT_FALSE(link.runServer());
  EXPECT_EQ(link.serverKeys.requests, 1);
  EXPECT_EQ(drain(link.s2c), keyBytesOf(ra4test::rsaKey(1024)));
  // The client's key brings the server's nonce, encrypted to the client's
  // 768-bit key: u16 96 and 96 bytes.
  put(&link.c2s, keyBytesOf(ra4test::rsaKey(768)));
  EXPECT_FALSE(link.runServer());
  std::string nonce = drain(link.s2c);
  ASSERT_EQ(nonce.size(), 2u + 96u);
  // The length 2 is given explicitly because the text starts with a zero byte, which would
  // otherwise end it at once.
  EXPECT_EQ(nonce.substr(0, 2), std::string("\0\x60", 2));
}

TEST(SSecTypeRA2, KeyArrivingLateSendsBothMessagesTogether)
{
  Link link(129, false);
  EXPECT_FALSE(link.runServer());
  EXPECT_EQ(drain(link.s2c), "");
  // The client's key alone only waits.
  link.peer->processMsg();
  EXPECT_FALSE(link.runServer());
  EXPECT_EQ(drain(link.s2c), "");
  // No processMsg() comes between this and the drain: the arrival of the key itself makes the
  // server send both its key and its nonce.
  link.serverKeys.answer();
  std::string out = drain(link.s2c);
  EXPECT_EQ(out.size(), keyBytesOf(ra4test::rsaKey(1024)).size() + 2 + 96);
  // Put them back for the client and finish.
  put(&link.s2c, out);
  link.login("bob", "builder");
  EXPECT_TRUE(link.done);
  // An answered request is no longer open, so there is nothing to cancel.
  EXPECT_EQ(link.serverKeys.cancels, 0);
}

TEST(SSecTypeRA2, NonceBeforeTheServerKeyIsRefused)
{
  // A client that knew the server's key sends its nonce at once.
  Link link(5, false);
  link.runServer();
  // The server has no key to send yet, so its public key is put into the pipe by hand. That
  // carries the client on to its nonce, which reaches the server ahead of the server's own key.
  put(&link.s2c, keyBytesOf(ra4test::rsaKey(1024)));
  link.peer->processMsg();
  try {
    // Called directly and not through runServer(), so that the exception arrives here whatever its
    // type.
    link.ra2->processMsg();
    FAIL() << "no error";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "RFB protocol error: Public key not yet sent");
    EXPECT_STREQ(e.type, "ProtocolError");
  }
}

TEST(SSecTypeRA2, RequestOutstandingAtTheEndIsCancelled)
{
  Link link(5, false);
  link.runServer();
  // Destroying the server type while the provider still holds its request must withdraw it, or a
  // later answer would reach a dead object. The second half shows that an answered request causes
  // no cancel.
  link.ra2.reset();
  EXPECT_EQ(link.serverKeys.cancels, 1);
  EXPECT_EQ(link.serverKeys.waiting, nullptr);

  Link answered(5);
  answered.runServer();
  answered.ra2.reset();
  EXPECT_EQ(answered.serverKeys.cancels, 0);
}

TEST(SSecTypeRA2, ClientKeysThatAreRefused)
{
  // A key begins with its size in bits as four big-endian bytes: 0x100 is 256 and 0x2001 is 8193.
  // The first and third cases send nothing else, so the size is judged before any key bytes are
  // awaited. The fourth has an accepted size and fails on its modulus, where 63 bytes of 0xff
  // after a zero give 63 * 8 = 504 bits.
  struct Case {
    std::string key;
    const char* error;
  } cases[] = {
      {std::string("\xff\xff\xff\xff", 4), "RFB protocol error: illegal key length"},
      {std::string("\0\0\1\0", 4) + std::string(64, '\x01'), "Unsupported RSA key length"},
      {std::string("\0\0\x20\x01", 4), "Unsupported RSA key length"},
      // 512 bits declared, but the modulus has only 504 significant bits.
      {std::string("\0\0\2\0", 4) + std::string(1, '\0') + std::string(63, '\xff') +
           std::string(63, '\0') + "\x03",
       "RFB protocol error: illegal key length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Link link(5);
    link.runServer();
    put(&link.c2s, c.key);
    try {
      link.ra2->processMsg();
      ADD_FAILURE() << "no error";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, c.error);
    }
  }
}

TEST(SSecTypeRA2, WrongPasswordWaitsForTheRenewal)
{
  for (int type : {13, 133}) {
    SCOPED_TRACE(type);
    Link link(type);
    link.exchange();
    link.runServer();
    // Takes the requirement byte off the stream, so that the next read starts at the renewal
    // nonce.
    read(link.peer->ais.get(), 1);
    put(link.peer->aos.get(), str8("alice") + str8("builder"));
    // The server sends its renewal nonce and waits for the client's.
    EXPECT_FALSE(link.runServer());
    // The password is already known to be wrong, yet the close is held back until the client's
    // nonce has come in.
    EXPECT_EQ(link.failure, nullptr);
    EXPECT_EQ(read(link.peer->ais.get(), link.peer->keyBytes).size(),
              static_cast<size_t>(link.peer->keyBytes));
    link.peer->generateNonce();
    put(link.peer->aos.get(),
        std::string(reinterpret_cast<char*>(link.peer->localNonce.data), link.peer->keyBytes));
    EXPECT_FALSE(link.runServer());
    ASSERT_NE(link.failure, nullptr);
    EXPECT_STREQ(link.failure->type, "AuthFailure");
    EXPECT_EQ(link.failure->flags, 13);
    EXPECT_STREQ(link.failure->reason,
                 "Either the username was not recognised, or the password was incorrect");
    // A refusal ends the state machine as well, so done does not mean authenticated.
    EXPECT_TRUE(link.ra2->isDone());
  }
}

TEST(SSecTypeRA2, WrongPasswordOfAnNeTypeFailsOnPlainStreams)
{
  Link link(6);
  // Returns normally despite the refusal, because runServer() keeps the close in failure.
  link.login("alice", "nope");
  ASSERT_NE(link.failure, nullptr);
  EXPECT_STREQ(link.failure->type, "AuthFailure");
  // The plain pipes are back in place before the close is raised, so whatever the connection sends
  // about it goes out unencrypted.
  EXPECT_EQ(link.server.is, &link.c2s);
  EXPECT_EQ(link.server.os, &link.s2c);
}

TEST(SSecTypeRA2, HandOverContinuesBothStreams)
{
  Link link(129);
  link.login("alice", "wonderland");
  ASSERT_TRUE(link.done);
  rdr::MemOutStream state;
  link.ra2->serialize(state);
  EXPECT_GT(state.length(), 0);

  // A fresh connection over the same pipes, as the receiving process has.
  testsupport::RecordingCallback cb;
  testsupport::TestConnection fresh(&cb);
  // The new connection starts on the bare pipes. unserialize() must come before processMsg(),
  // which then finishes at once with the encrypted streams in place.
  fresh.is = &link.c2s;
  fresh.os = &link.s2c;
  rfbsec::SSecTypeFactoryMgr registry;
  registry.allow256 = true;
  rfbsec::SSecTypeRA2Factory factory(&registry, &link.verifier, &link.serverKeys, nullptr);
  std::unique_ptr<rfb::SSecType> rebuilt(factory.create(129, &fresh));
  rdr::MemInStream in(state.data(), state.length());
  rebuilt->unserialize(in);
  // The client's public key is not part of the state handed over.
  EXPECT_EQ(rebuilt->peerPublicKey().length, 0);
  EXPECT_TRUE(rebuilt->processMsg());
  // The client was told nothing and goes on with its streams as they stand, so this works only if
  // keys and stream positions were both carried over.
  put(link.peer->aos.get(), "after");
  EXPECT_EQ(read(fresh.is, 5), "after");
  put(fresh.os, "reply");
  EXPECT_EQ(read(link.peer->ais.get(), 5), "reply");
  // The rebuilt type shares this provider; the count of 1 shows that it asked for no key of its
  // own.
  EXPECT_EQ(link.serverKeys.requests, 1);
}

TEST(SSecTypeRA2, NeTypesHandOverNothing)
{
  Link link(130);
  link.login("alice", "wonderland");
  ASSERT_TRUE(link.done);
  rdr::MemOutStream state;
  // The connection is on plain streams by now, so there is no cipher state to continue.
  link.ra2->serialize(state);
  EXPECT_EQ(state.length(), 0);
}

TEST(SSecTypeRA2DeathTest, HandOverBeforeTheEndIsFatal)
{
  Link link(5);
  // The statement runs in a child process, so the abort leaves this one standing. The pattern is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        rdr::MemOutStream out;
        link.ra2->serialize(out);
      },
      "inDoneState\\(\\)");
}

namespace {

// Stores the callback and does not answer, which lets the test choose the moment of approval.
class LaterApprover : public rfb::SecVerifier {
public:
  void verify(rfb::SConnection* conn, rfb::SecVerifierCallback* cb_) override { cb = cb_; }
  rfb::SecVerifierCallback* cb = nullptr;
};

}  // namespace

TEST(SSecTypeRA2, ApproverHoldsTheExchange)
{
  LaterApprover approver;
  Link link(5, true, &approver);
  // The connection delivers nothing while its messages are suspended.
  for (int i = 0; i < 6 && !approver.cb; i++) {
    link.runServer();
    link.peer->processMsg();
  }
  ASSERT_NE(approver.cb, nullptr);
  // Asking the approver suspended the connection once, and the state machine is still in
  // mid-exchange. verified() then lifts the suspension.
  EXPECT_EQ(link.server.suspends, std::vector<bool>{true});
  EXPECT_FALSE(link.ra2->ra2.sm.getState() == nullptr);
  approver.cb->verified();
  EXPECT_EQ(link.server.suspends, (std::vector<bool>{true, false}));
  // False because the server has sent its requirement byte and now waits for the credentials.
  EXPECT_FALSE(link.runServer());
  EXPECT_EQ(read(link.peer->ais.get(), 1), std::string(1, '\1'));
}

TEST(SSecTypeRA2Factory, RegistersTheSixTypesWhileItLives)
{
  rfbsec::SSecTypeFactoryMgr registry;
  registry.allow256 = true;
  testsupport::AccountVerifier verifier;
  testsupport::AccountVerifier other;
  KeyProvider keys(&ra4test::rsaKey(1024));
  {
    rfbsec::SSecTypeRA2Factory factory(&registry, &verifier, &keys, nullptr);
    for (int type : {13, 133, 5, 129, 6, 130})
      EXPECT_EQ(registry.getFactory(type, {}), &factory) << type;
    EXPECT_EQ(registry.getFactory(14, {}), nullptr);
    EXPECT_TRUE(factory.usesVerifier(&verifier));
    EXPECT_FALSE(factory.usesVerifier(&other));
    EXPECT_EQ(factory.passwordOptional(), verifier.passwordOptional());

    plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
    testsupport::RecordingCallback cb;
    testsupport::TestConnection conn(&cb);
    rdr::MemIoStream in;
    rdr::MemOutStream out;
    conn.is = &in;
    conn.os = &out;
    // The lookups above worked with no offers set; the offer is made before create() is called.
    registry.offers = {133};
    std::unique_ptr<rfb::SSecType> t(registry.create(133, &conn, {}));
    EXPECT_NE(dynamic_cast<rfbsec::SSecTypeRA2*>(t.get()), nullptr);
    EXPECT_EQ(t->getType(), 133);
    EXPECT_STREQ(t->getName(), "RA2r_256");
  }
  // The factory has left its scope and must have taken all six entries with it, or the registry
  // would hold dangling pointers.
  for (int type : {13, 133, 5, 129, 6, 130})
    EXPECT_EQ(registry.getFactory(type, {}), nullptr) << type;
}
