/*
 * Checks what the server-side security base classes do when a subclass adds almost nothing, and
 * how protocol errors build their text. Small subclasses make the bases constructible, and the
 * tests then query them directly without running a connection. Streams in memory reveal whether a
 * default implementation reads or writes anything.
 */
#include "libs/rfb/SSecType.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/Auth.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/U16List.h"

namespace {

class TestSecType : public rfb::SSecType {
public:
  explicit TestSecType(int type) : rfb::SSecType(type, nullptr) {}
  bool processMsg() override { return true; }
};

class TestSession : public rfb::SSession {
public:
  bool accessAllowed() override { return true; }
};

class TestAuth : public rfb::Auth {
public:
  explicit TestAuth(int method) : rfb::Auth(method) {}
};

class TestCipherMgr : public rfb::SCipherFactoryMgr {
public:
  rfb::SCipher* create(int, rfb::SConnection*) override { return nullptr; }
  void listSuites(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(0x0202);
  }
};

class TestAuthMgr : public rfb::SAuthFactoryMgr {
public:
  rfb::SAuth* create(int, rfb::SConnection*, rfb::ByteRange) override { return nullptr; }
  void listMethods(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(1);
  }
};

}  // namespace

TEST(SecurityTest, SecurityTypePropertiesFollowTheNumber)
{
  // The expected values come from the number alone; 99 shows that an unknown number still yields a
  // usable object with a placeholder name and no encryption.
  struct Case {
    int type;
    const char* name;
    bool encrypted;
    int bits;
    const char* description;
  } cases[] = {
      {133, "RA2r_256", true, 256, "256-bit AES encryption"},
      {14, "SSOr_128", true, 128, "128-bit AES encryption"},
      {6, "RA2ne_128", false, 0, "no encryption"},
      {1, "None", false, 0, "no encryption"},
      {99, "[unknown secType 99]", false, 0, "no encryption"},
  };
  for (const Case& c : cases) {
    TestSecType t(c.type);
    EXPECT_EQ(t.getType(), c.type);
    EXPECT_STREQ(t.getName(), c.name);
    EXPECT_EQ(t.isEncrypted(), c.encrypted);
    // For type 6 this is 0, although secTypeKeyBits gives 128 for the same number: the method
    // reports the bits used for encryption.
    EXPECT_EQ(t.keyBits(), c.bits);
    EXPECT_STREQ(t.getDescription(), c.description);
    // Until a subclass supplies a key, the range is empty in both respects, with zero length and a
    // null pointer.
    EXPECT_EQ(t.peerPublicKey().length, 0);
    EXPECT_EQ(t.peerPublicKey().data, nullptr);
    EXPECT_EQ(t.conn, nullptr);
  }
}

TEST(SecurityTest, DefaultsTransferNothing)
{
  TestSecType t(13);
  rdr::MemOutStream out;
  t.serialize(out);
  EXPECT_EQ(out.length(), 0);
  // The single byte is there to be left alone; a default that read anything would move the
  // position away from 0.
  rdr::MemInStream in("x", 1);
  t.unserialize(in);
  EXPECT_EQ(in.pos(), 0);

  TestSession s;
  EXPECT_EQ(s.getName(), nullptr);
  // The streams from above are reused. Both are still at 0, so the same checks now cover the
  // session's defaults.
  s.serialize(out);
  s.unserialize(in);
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(in.pos(), 0);
  // A session has a null name until one is assigned, and getName then returns the assigned text.
  s.name = plat::strDup("user");
  EXPECT_STREQ(s.getName(), "user");

  EXPECT_STREQ(TestAuth(4).getName(), "GssApi");
  EXPECT_EQ(TestAuth(4).getMethod(), 4);
  EXPECT_STREQ(TestAuth(9).getName(), "[unknown authMethod 9]");
}

TEST(SecurityTest, FactoryDefaults)
{
  TestCipherMgr ciphers;
  // The default accepts a suite even without a connection, so a factory overrides this only to
  // restrict its choice.
  EXPECT_TRUE(ciphers.suiteUsable(0x0202, {}, nullptr));

  TestAuthMgr auths;
  rdr::MemOutStream offer;
  // Success and an empty stream belong together here: the method may be offered, but it has no
  // data to add to the offer.
  EXPECT_TRUE(auths.prepareOffer(1, nullptr, offer));
  EXPECT_EQ(offer.length(), 0);
  EXPECT_EQ(auths.preAuthenticatedSession(plat::emptyStringSet), nullptr);
}

TEST(SecurityTest, ProtocolErrorText)
{
  rfb::ProtocolError plain("bad protocol version");
  EXPECT_STREQ(plain.text, "RFB protocol error: bad protocol version");
  EXPECT_STREQ(plain.type, "ProtocolError");
  // The overload with a leading int treats the text as a printf format, so %d becomes 4 before the
  // common prefix is joined on.
  rfb::ProtocolError formatted(1, "bad major version %d requested", 4);
  EXPECT_STREQ(formatted.text, "RFB protocol error: bad major version 4 requested");
  // Long details are cut to the exception's text at a character boundary.
  std::string detail = std::string(234, 'd') + "\xe2\x82\xac";
  // The prefix takes 20 bytes, so the 234 letters bring the text to 254. The final character needs
  // three bytes, which would make 257, and it is dropped whole instead of leaving a partial UTF-8
  // sequence.
  rfb::ProtocolError cut(detail.c_str());
  EXPECT_EQ(std::string(cut.text), "RFB protocol error: " + std::string(234, 'd'));
}
