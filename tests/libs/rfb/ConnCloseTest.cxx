/*
 * Checks that ConnClose keeps its text, type, flags and separately stored reason when thrown,
 * copied and assigned.
 */
#include "libs/rfb/ConnClose.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/rfb/AuthFailure.h"

TEST(ConnCloseTest, AuthFailureCarriesTextReasonAndFlags)
{
  try {
    throw rfb::AuthFailure("Too many security failures", 13);
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "Too many security failures");
    EXPECT_STREQ(e.type, "AuthFailure");
    // The catch is by reference to the base, so the full object is still there to cast.
    auto* c = dynamic_cast<rfb::ConnClose*>(&e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags, 13);
    EXPECT_STREQ(c->reason, "Too many security failures");
    EXPECT_NE(c->reason, c->text);
  }
}

TEST(ConnCloseTest, ReasonKeepsTheWholeTextAndCopiesOwnIt)
{
  std::string longText(400, 'r');
  rfb::ConnClose a(longText.c_str(), 4);
  // text is cut to 255 bytes, while reason keeps the 400.
  EXPECT_EQ(std::string(a.text).size(), 255u);
  EXPECT_EQ(std::string(a.reason), longText);

  rfb::ConnClose b(a);
  EXPECT_NE(b.reason, a.reason);
  EXPECT_STREQ(b.reason, a.reason);
  rfb::ConnClose c;
  EXPECT_EQ(c.reason, nullptr);
  EXPECT_EQ(c.flags, 0);
  c = b;
  EXPECT_NE(c.reason, b.reason);
  EXPECT_STREQ(c.reason, longText.c_str());
  EXPECT_EQ(c.flags, 4);
  rfb::ConnClose& alias = c;
  // Self-assignment must not release the reason before it has been copied.
  c = alias;
  EXPECT_STREQ(c.reason, longText.c_str());
}
