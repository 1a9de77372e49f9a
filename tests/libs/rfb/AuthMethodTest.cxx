/*
 * Tests the mapping between authentication method numbers and names, and the wire form of method
 * lists. A list is written to memory, compared byte by byte and read back; an empty and a
 * truncated one are only read. On the wire a 16-bit count comes first, then for each entry a
 * 16-bit method, a 16-bit length and the data.
 */
#include "libs/rfb/AuthMethod.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace {

std::string bytesOf(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

}  // namespace

TEST(AuthMethodTest, NamesBothWays)
{
  struct Case {
    int number;
    const char* name;
  } cases[] = {
      {1, "UserPasswd"}, {4, "GssApi"}, {2, "KeyboardInteractive"}, {3, "RsaKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(rfb::authMethodName(c.number), c.name);
    EXPECT_EQ(rfb::authMethodNum(c.name), c.number);
  }
  // Lookup ignores case, and method 4 has a second name; 0 stands for no match.
  EXPECT_EQ(rfb::authMethodNum("singlesignon"), 4);
  EXPECT_EQ(rfb::authMethodNum("USERPASSWD"), 1);
  EXPECT_EQ(rfb::authMethodNum("Password"), 0);
  EXPECT_EQ(rfb::authMethodNum(nullptr), 0);
  EXPECT_STREQ(rfb::authMethodName(0), "[unknown authMethod 0]");
  // Unknown numbers share one buffer, so the second call changes the text behind first.
  const char* first = rfb::authMethodName(5);
  rfb::authMethodName(70000);
  EXPECT_STREQ(first, "[unknown authMethod 70000]");
}

TEST(AuthMethodTest, WireFormsRoundTrip)
{
  rfb::AuthMethodList list;
  list.emplace_back(1);
  rdr::MemOutStream one;
  rfb::writeAuthMethods(list, one);
  EXPECT_EQ(bytesOf(one), std::string("\x00\x01\x00\x01\x00\x00", 6));

  list.emplace_back(4);
  list.back().data.assignConcat(3, "abc");
  rdr::MemOutStream two;
  rfb::writeAuthMethods(list, two);
  // The literal is split because a, b and c would count as further hex digits of \x03. The count
  // takes 2 bytes and the entries 4 and 7, which makes 13.
  EXPECT_EQ(bytesOf(two), std::string("\x00\x02\x00\x01\x00\x00\x00\x04\x00\x03"
                                      "abc",
                                      13));

  rdr::MemInStream in(two.data(), two.length());
  rfb::AuthMethodList back;
  rfb::readAuthMethods(back, in);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].method, 1);
  EXPECT_EQ(back[0].data.length, 0);
  EXPECT_EQ(back[1].method, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back[1].data.data), 3), "abc");
  EXPECT_FALSE(back[1].data.wipe);

  EXPECT_EQ(rfb::findAuthMethod(back, 4), &back[1]);
  EXPECT_EQ(rfb::findAuthMethod(back, 2), nullptr);

  rfb::AuthMethod copy(back[1]);
  EXPECT_NE(copy.data.data, back[1].data.data);
  EXPECT_FALSE(copy.data.wipe);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.data.data), 3), "abc");

  const uint8_t none[] = {0, 0};
  rdr::MemInStream in0(none, 2);
  // Reading replaces the two earlier entries.
  rfb::readAuthMethods(back, in0);
  EXPECT_TRUE(back.empty());
}

TEST(AuthMethodTest, ShortInputEndsTheStream)
{
  // Announces nine bytes of data but holds one.
  const uint8_t cut[] = {0, 1, 0, 4, 0, 9, 'x'};
  rdr::MemInStream in(cut, sizeof(cut));
  rfb::AuthMethodList list;
  EXPECT_THROW(rfb::readAuthMethods(list, in), rdr::EndOfStream);
}
