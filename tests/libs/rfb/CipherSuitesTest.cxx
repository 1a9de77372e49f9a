/*
 * Checks the cipher suite table in both directions, number to name and name to number, together
 * with the properties derived from a number. The expected values stand in rows, and a single loop
 * runs the lookups over them. The other tests cover numbers and names outside the table and the
 * translated descriptions, which depend on the locale set by LocaleParam.
 */
#include "libs/rfb/CipherSuites.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/LocaleParam.h"

namespace {

// Expected results for one suite. A keyBits of 0 goes with the description "no encryption", even
// where macBits is not 0, as for 0x0204.
struct Row {
  int number;
  const char* name;
  const char* longName;
  int keyBits, macBits, hashBits;
  bool psk, handOver;
  const char* level1;
  const char* level2;
  const char* description;
};

// The order matters, because row i is compared with entry i of cipherSuiteTable.
const Row rows[] = {
    {0x0101, "SignOnly", "RSA / NULL", 0, 0, 256, false, false, "NULL", "[invalid]",
     "no encryption"},
    {0x0202, "RA4_128", "ECDHE-Curve25519-RSA / AES-GCM-128", 128, 128, 256, false, true,
     "AES-GCM-128", "[invalid]", "128-bit AES encryption"},
    {0x0303, "RA4_256", "ECDHE-Curve25519-RSA / AES-GCM-256", 256, 256, 512, false, true,
     "AES-GCM-256", "[invalid]", "256-bit AES encryption"},
    {0x0204, "RA4ne_128", "ECDHE-Curve25519-RSA / AES-GCM-128,NULL-HMAC-SHA1", 0, 128, 256,
     false, true, "AES-GCM-128", "NULL-HMAC-SHA1", "no encryption"},
    {0x0402, "RA4-PSK-Only_128", "ECDHE-Curve25519-PSK / AES-GCM-128", 128, 128, 256, true,
     true, "AES-GCM-128", "[invalid]", "128-bit AES encryption"},
    {0x0602, "RA4-PSK_128", "ECDHE-Curve25519-PSK-RSA / AES-GCM-128", 128, 128, 256, true,
     true, "AES-GCM-128", "[invalid]", "128-bit AES encryption"},
    {0x0703, "RA4-PSK_256", "ECDHE-Curve25519-PSK-RSA / AES-GCM-256", 256, 256, 512, true,
     true, "AES-GCM-256", "[invalid]", "256-bit AES encryption"},
};

}  // namespace

TEST(CipherSuitesTest, TableBothWaysWithDerivedProperties)
{
  // Descriptions are translated, so the English texts in rows need a fixed locale.
  testsupport::LocaleParam locale("en");
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(static_cast<int>(rfb::cipherSuiteTable[i].number), r.number);
    EXPECT_STREQ(rfb::cipherSuiteName(r.number), r.name);
    EXPECT_STREQ(rfb::cipherSuiteLongName(r.number), r.longName);
    EXPECT_EQ(rfb::cipherSuiteNum(r.name), r.number);
    EXPECT_EQ(rfb::cipherSuiteKeyBits(r.number), r.keyBits);
    EXPECT_EQ(rfb::cipherSuiteMacBits(r.number), r.macBits);
    EXPECT_EQ(rfb::cipherSuiteHashBits(r.number), r.hashBits);
    EXPECT_EQ(rfb::cipherSuiteIsPsk(r.number), r.psk);
    EXPECT_EQ(rfb::cipherSuiteHandOverCapable(r.number), r.handOver);
    EXPECT_STREQ(rfb::cipherSuiteLevelName(r.number, 1), r.level1);
    EXPECT_STREQ(rfb::cipherSuiteLevelName(r.number, 2), r.level2);
    // Levels count from 1, so 0 is refused for a known suite too.
    EXPECT_STREQ(rfb::cipherSuiteLevelName(r.number, 0), "[invalid]");
    EXPECT_STREQ(rfb::cipherSuiteDescription(r.number), r.description);
  }
}

TEST(CipherSuitesTest, UnknownNumbersAndNames)
{
  EXPECT_STREQ(rfb::cipherSuiteName(0x0505), "[unknown cipherSuite 0x0505]");
  const char* text = rfb::cipherSuiteLongName(0);
  EXPECT_STREQ(text, "[unknown cipherSuite 0x0000]");
  // One process-wide buffer for both lookups.
  rfb::cipherSuiteName(0xabcd);
  // text was returned for number 0, yet now shows 0xabcd: a caller must copy the result before the
  // next lookup of an unknown number.
  EXPECT_STREQ(text, "[unknown cipherSuite 0xabcd]");

  // Names match without regard to case, but as a whole: "RA4" is a mere prefix and gives 0, the
  // result for no match.
  EXPECT_EQ(rfb::cipherSuiteNum("ra4ne_128"), 0x0204);
  EXPECT_EQ(rfb::cipherSuiteNum("RA4"), 0);
  EXPECT_EQ(rfb::cipherSuiteNum(""), 0);
  EXPECT_EQ(rfb::cipherSuiteNum(nullptr), 0);

  // An unknown low byte gives "[unknown]", while a level out of range gives "[invalid]".
  EXPECT_STREQ(rfb::cipherSuiteLevelName(0x0105, 1), "[unknown]");
  EXPECT_STREQ(rfb::cipherSuiteLevelName(0x0204, 3), "[invalid]");
  // Properties follow the low byte (and the high byte for pre-shared keys)
  // for numbers outside the table too.
  EXPECT_EQ(rfb::cipherSuiteKeyBits(0x0903), 256);
  // High byte 0x05 counts as pre-shared key although no row uses it; 0x03 and 0x08, on either side
  // of the range 0x04 to 0x07, do not.
  EXPECT_TRUE(rfb::cipherSuiteIsPsk(0x0501));
  EXPECT_FALSE(rfb::cipherSuiteIsPsk(0x0801));
  EXPECT_FALSE(rfb::cipherSuiteIsPsk(0x0304));
}

TEST(CipherSuitesTest, DescriptionsAreTranslated)
{
  testsupport::LocaleParam locale("fr");
  EXPECT_STREQ(rfb::cipherSuiteDescription(0x0303), "Chiffrement AES 256 bits");
  EXPECT_STREQ(rfb::cipherSuiteDescription(0x0204), "pas de chiffrement");
}
