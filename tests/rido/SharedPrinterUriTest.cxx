/*
 * Feeds literal strings to the parser of shared printer URIs: accepted ones must yield the owner's
 * number and the socket text, refused ones must leave the owner at -1.
 */
#include "rido/SharedPrinterUri.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedPrinterUriTest, ReadsOwnerAndSocket)
{
  // The host may be empty, and a "/" ends the socket: "qel:/h/1000@5/ignored/rest" gives 1000 and
  // "5".
  struct Case {
    const char* uri;
    int owner;
    const char* socketId;
  } cases[] = {
      {"qel:/h/1000@7", 1000, "7"},
      {"qel:/host/0@print", 0, "print"},
      {"qel://1000@5", 1000, "5"},
      {"qel:/h/1000@5/ignored/rest", 1000, "5"},
      {"qel:/h/1000@", 1000, ""},
      {"qel:/h/2147483647@1", 2147483647, "1"},
  };
  for (const Case& c : cases) {
    print::SharedPrinterUri uri;
    ASSERT_TRUE(uri.parse(c.uri)) << c.uri;
    EXPECT_EQ(c.owner, uri.owner) << c.uri;
    // EXPECT_STREQ tells "" from a null pointer, so "qel:/h/1000@" must give an empty string.
    EXPECT_STREQ(c.socketId, uri.socketId.get()) << c.uri;
  }
}

TEST(SharedPrinterUriTest, RefusesOtherFormsAndNonCanonicalOwners)
{
  const char* refused[] = {
      nullptr,
      "",
      "ipp://localhost/printers/lp",
      "qel:h/1000@7",
      "QEL:/h/1000@7",
      // No "/" after the head, or no "@" after the owner.
      "qel:/h",
      "qel:/h/1000",
      "qel:/h/1000/7",
      // Only canonical decimal names a user: otherwise "01750" or "0x3e8"
      // would pass for another user ID.
      "qel:/h/01750@7",
      "qel:/h/0x3e8@7",
      "qel:/h/+1000@7",
      "qel:/h/-1000@7",
      "qel:/h/ 1000@7",
      "qel:/h/1000 @7",
      "qel:/h/@7",
      "qel:/h/00@7",
      "qel:/h/2147483648@7",
      "qel:/h/99999999999@7",
  };
  for (const char* text : refused) {
    print::SharedPrinterUri uri;
    EXPECT_FALSE(uri.parse(text)) << (text ? text : "(null)");
    // 0 is a valid owner, so only a negative value can mark a refusal; 2147483648, one past the
    // largest int, must end here and not wrap.
    EXPECT_EQ(-1, uri.owner);
  }
}

}  // namespace
