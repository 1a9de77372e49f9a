/*
 * Drives the user name and password step alone, without the key exchange that precedes it in a
 * real login. Step joins a verifier, a memory pipe and the step under test; feed() writes client
 * bytes and runs the step once. An empty feed brings out the requirement byte, and the credentials
 * follow in one piece or in many. A refusal arrives as a ConnClose, whose text, type and flags the
 * tests compare with what was logged.
 */
#include "libs/rfbsec/SSecTypeUserPasswd.h"

#include <gtest/gtest.h>

#include "lib1/plat/BoolParameter.h"
#include "lib1/rdr/MemInStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/SSession.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/WireBytes.h"

using testsupport::AccountVerifier;
using testsupport::ServerPipe;
using testsupport::bytesOf;
using testsupport::cat;
using testsupport::str8;
typedef std::vector<uint8_t> Bytes;

namespace {

// Both texts in one message, each behind its own length byte, as the client sends them.
Bytes credentials(const std::string& user, const std::string& password)
{
  return cat({str8(user), str8(password)});
}

// One step on a connection of the given version, fed from a memory pipe.
struct Step {
  // The step takes pointers to the verifier and the connection, so both members are declared
  // before it: they are built first and destroyed last.
  explicit Step(const char* version = "4.1") : pipe(version), step(13, &pipe.conn, &verifier) {}

  // Feeds client bytes; true once the step has finished.
  bool feed(const Bytes& bytes)
  {
    pipe.in.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
    pipe.in.flush();
    return step.processMsg();
  }

  // Feeds bytes that end the step with a close, which is returned.
  rfb::ConnClose refusal(const Bytes& bytes)
  {
    // Returns the close by value so that it outlives the handler. If none comes, the test is
    // marked as failed but runs on with an empty close.
    try {
      feed(bytes);
    } catch (rfb::ConnClose& e) {
      return e;
    }
    ADD_FAILURE() << "no close";
    return rfb::ConnClose();
  }

  // Null while no session exists, which EXPECT_STREQ reports as a mismatch and not as a crash.
  const char* sessionName() { return pipe.conn.session ? pipe.conn.session->getName() : nullptr; }

  AccountVerifier verifier;
  ServerPipe pipe;
  rfbsec::SSecTypeUserPasswd step;
};

}  // namespace

TEST(SSecTypeUserPasswd, RequirementByteFollowsTheVerifier)
{
  // The byte is 0 for nothing, 1 for both, 2 for the password alone and 3 for the user name alone.
  struct Case {
    bool user, password;
    uint8_t byte;
  } cases[] = {{false, false, 0}, {true, true, 1}, {false, true, 2}, {true, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    Step s;
    s.verifier.needUser = c.user;
    s.verifier.needPassword = c.password;
    // Where no user name is asked for, the verifier is called with an empty one, so an account of
    // that name has to exist.
    s.verifier.accounts[""] = "wonderland";
    bool done = s.feed({});
    EXPECT_EQ(s.pipe.takeOutput(), Bytes{c.byte});
    if (c.byte == 0) {
      // Nothing to read: verified at once with empty credentials.
      EXPECT_TRUE(done);
      EXPECT_EQ(s.verifier.calls, 1);
      EXPECT_EQ(s.verifier.lastUser, "");
      EXPECT_EQ(s.verifier.lastPassword, "");
      continue;
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(s.verifier.calls, 0);
    std::string user = c.user ? "alice" : "";
    EXPECT_TRUE(s.feed(credentials(user, "wonderland")));
    EXPECT_STREQ(s.sessionName(), user.c_str());
  }
}

TEST(SSecTypeUserPasswd, AcceptsCredentialsThatArriveByteByByte)
{
  Step s;
  EXPECT_FALSE(s.feed({}));
  Bytes creds = credentials("alice", "wonderland");
  // Stops one short of the end: the credentials are 1 + 5 + 1 + 10 = 17 bytes, so 16 feeds must
  // leave the step waiting and the last must finish it. The verifier is called once, not on each
  // attempt.
  for (size_t i = 0; i + 1 < creds.size(); i++)
    ASSERT_FALSE(s.feed({creds[i]})) << i;
  EXPECT_TRUE(s.feed({creds.back()}));
  EXPECT_EQ(s.verifier.calls, 1);
  EXPECT_STREQ(s.sessionName(), "alice");
  // The secrets are gone once the session stands.
  EXPECT_STREQ(s.step.userName.get(), "");
  EXPECT_STREQ(s.step.password.get(), "");
  EXPECT_EQ(s.step.sm.getState(), nullptr);
}

TEST(SSecTypeUserPasswd, RefusalsAndTheirCloses)
{
  // A wrong password and an unknown user give the same text, type and flags, so the client can't
  // learn which names exist. A user name that was not asked for is refused even with a valid
  // account, under a type and flags of its own.
  struct Case {
    const char* what;
    bool needUser;
    Bytes creds;
    const char* text;
    const char* type;
    int flags;
  } cases[] = {
      {"wrong password", true, credentials("alice", "builder"),
       "Either the username was not recognised, or the password was incorrect", "AuthFailure",
       13},
      {"unknown user", true, credentials("mallory", "x"),
       "Either the username was not recognised, or the password was incorrect", "AuthFailure",
       13},
      {"user name not asked for", false, credentials("alice", "wonderland"),
       "Unexpected username provided", "UnexpectedUser", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step s;
    s.verifier.needUser = c.needUser;
    s.feed({});
    rfb::ConnClose cc = s.refusal(c.creds);
    EXPECT_STREQ(cc.text, c.text);
    EXPECT_STREQ(cc.reason, c.text);
    EXPECT_STREQ(cc.type, c.type);
    EXPECT_EQ(cc.flags, c.flags);
    EXPECT_EQ(s.pipe.conn.session, nullptr);
  }
}

TEST(SSecTypeUserPasswd, RefusalIsLoggedWithTheUserButNotThePassword)
{
  testsupport::LogCapture capture("SSecTypeUserPasswd:test:100");
  Step s;
  s.feed({});
  s.refusal(credentials("bob", "s3cret-guess"));
  // One line in all, compared in full below, which rules out the password in any part of the log.
  ASSERT_EQ(testsupport::testLogger().lines.size(), 1u);
  const testsupport::LogLine& line = testsupport::testLogger().lines[0];
  EXPECT_EQ(line.level, 30);
  EXPECT_EQ(line.text, "Failed authentication attempt for user \"bob\"");
}

TEST(SSecTypeUserPasswd, VerifierErrorsBecomeTheGenericFailure)
{
  // An exception with a type is logged with that type in brackets; the second case has none and
  // gets no brackets.
  struct Typed : plat::Exception {
    Typed() : plat::Exception("shadow file unreadable") { setType("Io"); }
  };
  struct Case {
    plat::Exception* error;
    const char* logged;
  } cases[] = {
      {new Typed, "Auth error: [Io] shadow file unreadable"},
      {new plat::Exception("PAM not usable"), "Auth error: PAM not usable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    testsupport::LogCapture capture("SSecTypeUserPasswd:test:100");
    Step s;
    // The verifier takes over the raw pointer from the table, so each exception may be used for
    // one pass only.
    s.verifier.error.reset(c.error);
    s.feed({});
    rfb::ConnClose cc = s.refusal(credentials("alice", "wonderland"));
    // The client gets a general text; the cause appears in the log alone, at level 0 where a plain
    // wrong password is logged at 30.
    EXPECT_STREQ(cc.text,
                 "An authentication error occurred.  See the Qel Server error log for details.");
    EXPECT_STREQ(cc.type, "AuthFailure");
    EXPECT_EQ(cc.flags, 13);
    ASSERT_EQ(testsupport::testLogger().lines.size(), 1u);
    EXPECT_EQ(testsupport::testLogger().lines[0].level, 0);
    EXPECT_EQ(testsupport::testLogger().lines[0].text, c.logged);
  }
}

TEST(SSecTypeUserPasswd, CloseFromTheVerifierPassesUnchanged)
{
  // As the blacklist raises it.
  Step s;
  // AuthFailure is itself a close, so it keeps its own text where other exceptions are replaced by
  // the general one.
  s.verifier.error.reset(new rfb::AuthFailure("Too many security failures"));
  s.feed({});
  rfb::ConnClose cc = s.refusal(credentials("alice", "wonderland"));
  EXPECT_STREQ(cc.text, "Too many security failures");
  EXPECT_STREQ(cc.type, "AuthFailure");
  EXPECT_EQ(cc.flags, 13);
}

TEST(SSecTypeUserPasswd, WireTextsByPeerVersion)
{
  // Before 4.1 both texts are Latin-1 (unless Utf8WireAlways); from 4.1
  // on the user name is repaired and the password passed as sent.
  {
    // This setting is shared by the whole process, so it is put back to 1 at the end of the block.
    // The checks between are EXPECT and not ASSERT, which would return before that.
    rfb::Connection::utf8WireAlways().setFromString("0", 0);
    Step s("3.8");
    s.verifier.accounts["j\xc3\xa9r\xc3\xb4me"] = "pw\xc2\xa3";
    s.feed({});
    // Each Latin-1 byte above 0x7f becomes two bytes of UTF-8: e9 turns into c3 a9, and the name
    // grows from 6 bytes to 8.
    EXPECT_TRUE(s.feed(credentials("j\xe9r\xf4me", "pw\xa3")));
    EXPECT_EQ(s.verifier.lastUser, "j\xc3\xa9r\xc3\xb4me");
    EXPECT_EQ(s.verifier.lastPassword, "pw\xc2\xa3");
    rfb::Connection::utf8WireAlways().setFromString("1", 0);
  }
  {
    Step s("4.1");
    s.feed({});
    s.refusal(credentials("al\xffice", "pw\xff"));
    // 0xff can't occur in UTF-8, so it is replaced by U+FFFD, the bytes ef bf bd. The password
    // keeps its 0xff, since changing it would alter what is verified.
    EXPECT_EQ(s.verifier.lastUser, "al\xef\xbf\xbdice");
    EXPECT_EQ(s.verifier.lastPassword, "pw\xff");
  }
}

TEST(SSecTypeUserPasswd, HandOverCarriesNothing)
{
  Step s;
  s.feed({});
  s.feed(credentials("alice", "wonderland"));
  rdr::MemOutStream out;
  s.step.serialize(out);
  EXPECT_EQ(out.length(), 0);

  testsupport::ServerPipe other;
  AccountVerifier verifier;
  rfbsec::SSecTypeUserPasswd fresh(13, &other.conn, &verifier);
  // An empty stream is enough because the step reads nothing from it. The call still matters: it
  // marks the step as finished, so processMsg() returns true without sending a requirement byte.
  rdr::MemInStream in(nullptr, 0);
  fresh.unserialize(in);
  EXPECT_TRUE(fresh.processMsg());
  EXPECT_TRUE(other.takeOutput().empty());
}

TEST(SSecTypeUserPasswdDeathTest, SerialisingAnUnfinishedStepIsFatal)
{
  Step s;
  // The step has not run yet, so its state machine still has a state. The abort happens in a child
  // process, and the test goes on here.
  EXPECT_DEATH(
      {
        rdr::MemOutStream out;
        s.step.serialize(out);
      },
      "!sm.getState\\(\\).*libs/rfbsec/SSecTypeUserPasswd.*81");
}
