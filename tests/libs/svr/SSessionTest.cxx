/*
 * Checks how a session is written to a stream and read back, and which name it reports. The
 * helpers turn a session into a byte string and feed bytes to another session, so the tests can
 * compare exact bytes and also build malformed input by hand. The wire order is name, permissions
 * text, then one flag byte; the local flag and text are not sent. Writing cuts a long name, while
 * reading refuses one.
 */
#include "libs/svr/SSession.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/support/LocaleParam.h"

namespace {

std::string serialized(svr::SSession& session)
{
  rdr::MemOutStream out;
  session.serialize(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

void readBack(svr::SSession& session, const std::string& bytes)
{
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  session.unserialize(in);
}

// Most significant byte first, as the lengths on the wire are: u32(1025) gives the bytes 0, 0, 4,
// 1.
std::string u32(uint32_t v)
{
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

}  // namespace

TEST(SSessionTest, WireFormAndRoundTrip)
{
  svr::SSession session;
  session.name = plat::strDup("alice");
  session.permissions.parse("d");
  session.carriedFlag = true;
  session.localFlag = true;
  std::snprintf(session.text, sizeof(session.text), "local only");
  // Twelve bytes: a four-byte length, five of name, a one-byte length with "d", and carriedFlag.
  EXPECT_EQ(serialized(session), u32(5) + "alice" + std::string("\1d", 2) + "\1");

  svr::SSession copy;
  readBack(copy, serialized(session));
  EXPECT_STREQ(copy.getName(), "alice");
  EXPECT_STREQ(copy.permissions.toString(), "d");
  EXPECT_TRUE(copy.carriedFlag);
  EXPECT_FALSE(copy.localFlag);
  EXPECT_STREQ(copy.text, "");
  EXPECT_TRUE(copy.accessAllowed());

  // Any non-zero byte is true; reading replaces an earlier name.
  readBack(copy, u32(3) + "bob" + std::string("\0\x80", 2));
  EXPECT_STREQ(copy.name, "bob");
  // The zero byte was the length of an empty permissions text, which replaced the earlier "d".
  EXPECT_FALSE(copy.accessAllowed());
  EXPECT_TRUE(copy.carriedFlag);
}

TEST(SSessionTest, AnonymousNameAndLimits)
{
  svr::SSession session;
  EXPECT_STREQ(session.getName(), "(anonymous)");
  {
    // The inner scope ends the German setting before the English name is expected again.
    testsupport::LocaleParam german("de");
    EXPECT_STREQ(session.getName(), "(anonym)");
  }
  session.name = plat::strDup("");
  EXPECT_STREQ(session.getName(), "(anonymous)");
  // The substitute name is for getName only; the wire carries the empty name.
  EXPECT_EQ(serialized(session).substr(0, 4), u32(0));

  // A long local name is cut; a long name from the stream is refused.
  delete[] session.name;
  session.name = plat::strDup(std::string(1500, 'n').c_str());
  std::string bytes = serialized(session);
  EXPECT_EQ(bytes.substr(0, 4 + 1024), u32(1024) + std::string(1024, 'n'));

  struct Case {
    std::string bytes;
    const char* error;
  } bad[] = {
      {u32(1025) + std::string(1025, 'n') + std::string("\1d\0", 3),
       "String exceeds maximum length"},
      {u32(1) + "x" + std::string("\2d#\0", 4), "invalid permissions string"},
  };
  for (const Case& c : bad) {
    // A new session for each row, so nothing read before one failure reaches the next.
    svr::SSession target;
    try {
      readBack(target, c.bytes);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, c.error);
    }
  }
  // A short stream fails as the stream does.
  svr::SSession target;
  // The length promises four bytes and only two follow.
  EXPECT_ANY_THROW(readBack(target, u32(4) + "ab"));
}
