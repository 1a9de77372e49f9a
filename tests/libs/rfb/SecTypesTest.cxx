/*
 * Checks the lookups between security type numbers, names, key sizes and families, the parser that
 * turns configuration texts into number lists, and the wire form of those lists. One table of
 * known types drives the lookups in both directions, while separate tests feed unknown, malformed
 * and repeated input. The expected lists fix the order of their entries as well as the contents,
 * because whole lists are compared.
 */
#include "libs/rfb/SecTypes.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/U16List.h"
#include "tests/support/LocaleParam.h"

namespace {

// The two bit counts differ for some types: RA2ne_128 has a 128-bit key but 0 encryption bits, so
// each is checked by its own lookup.
struct Row {
  int number;
  const char* name;
  int keyBits;
  int encryptionBits;
  bool handOver;
};

// Every row of the table with the properties computed from its number.
const Row rows[] = {
    {1, "None", 0, 0, false},        {2, "QelAuth", 0, 0, false},
    {5, "RA2_128", 128, 128, false}, {13, "RA2r_128", 128, 128, true},
    {6, "RA2ne_128", 128, 0, true},  {129, "RA2_256", 256, 256, false},
    {133, "RA2r_256", 256, 256, true}, {130, "RA2ne_256", 256, 0, true},
    {11, "SSO_128", 128, 128, false}, {14, "SSOr_128", 128, 128, true},
    {12, "SSOne_128", 128, 0, true}, {131, "SSO_256", 256, 256, false},
    {134, "SSOr_256", 256, 256, true}, {132, "SSOne_256", 256, 0, true},
    {7, "SSPI", 128, 128, false},    {8, "SSPIne", 128, 0, false},
    {9, "Ticket", 128, 128, false},  {10, "Ticketne", 128, 0, false},
    {3, "S3", 128, 128, false},      {4, "S3ne", 128, 0, false},
    {15, "KvmMgmt", 0, 0, false},    {30, "Ard", 0, 0, false},
};

std::string lower(const char* s)
{
  std::string r(s);
  for (char& c : r)
    c = static_cast<char>(tolower(c));
  return r;
}

}  // namespace

TEST(SecTypesTest, TableBothWays)
{
  for (const Row& r : rows) {
    // The expectations do not stop the loop, so the trace tells which row a failure belongs to.
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(rfb::secTypeName(r.number), r.name);
    EXPECT_EQ(rfb::secTypeNum(r.name), r.number);
    // Lookup by name ignores case: "ra2ne_256" must give 130 just as "RA2ne_256" does.
    EXPECT_EQ(rfb::secTypeNum(lower(r.name).c_str()), r.number);
    EXPECT_EQ(rfb::secTypeKeyBits(r.number), r.keyBits);
    EXPECT_EQ(rfb::secTypeEncryptionBits(r.number), r.encryptionBits);
    EXPECT_EQ(rfb::secTypeHandOverCapable(r.number), r.handOver);
  }
}

TEST(SecTypesTest, UnknownNumbersAndNames)
{
  EXPECT_STREQ(rfb::secTypeName(16), "[unknown secType 16]");
  // One buffer: the next unknown lookup rewrites it.
  const char* first = rfb::secTypeName(-5);
  EXPECT_STREQ(first, "[unknown secType -5]");
  rfb::secTypeName(200);
  EXPECT_STREQ(first, "[unknown secType 200]");
  EXPECT_STREQ(rfb::secTypeName(2), "QelAuth");

  EXPECT_EQ(rfb::secTypeNum("Bogus"), 0);
  EXPECT_EQ(rfb::secTypeNum(""), 0);
  EXPECT_EQ(rfb::secTypeNum(nullptr), 0);
  EXPECT_EQ(rfb::secTypeFamily("RA3"), nullptr);
  EXPECT_EQ(rfb::secTypeFamily(nullptr), nullptr);

  // These values lie just outside the table's ranges: 16 follows 15, while 128 and 135 enclose 129
  // to 134.
  for (int n : {0, 16, 128, 135, -1})
    EXPECT_EQ(rfb::secTypeKeyBits(n), 0) << n;
}

TEST(SecTypesTest, Families)
{
  const int* f = rfb::secTypeFamily("ssone");
  // A fatal assertion, since the next lines would dereference a null pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f[0], 12);
  EXPECT_EQ(f[1], 132);
  // A zero ends the family, so callers can walk it without knowing its length.
  EXPECT_EQ(f[2], 0);
  f = rfb::secTypeFamily("RA2");
  ASSERT_NE(f, nullptr);
  // The RA2 family also covers RA2r, whose numbers 13 and 133 come before the plain 5 and 129. The
  // parser's results below show the same order.
  EXPECT_EQ((std::vector<int>{f[0], f[1], f[2], f[3], f[4]}),
            (std::vector<int>{13, 133, 5, 129, 0}));
}

TEST(SecTypesTest, Descriptions)
{
  testsupport::LocaleParam locale("en");
  EXPECT_STREQ(rfb::secTypeDescription(133), "256-bit AES encryption");
  EXPECT_STREQ(rfb::secTypeDescription(14), "128-bit AES encryption");
  // Type 6 has a 128-bit key yet is described as unencrypted, so the description follows the
  // encryption bits and not the key size.
  EXPECT_STREQ(rfb::secTypeDescription(6), "no encryption");
  EXPECT_STREQ(rfb::secTypeDescription(1), "no encryption");
  testsupport::LocaleParam de("de");
  EXPECT_STREQ(rfb::secTypeDescription(129), "256-Bit-AES-Verschlüsselung");
}

// A size after the colon selects exact matches, and a trailing plus makes it a minimum: "RA2:64"
// finds nothing, but "RA2:64+" accepts both 128 and 256. Unknown names, missing or non-numeric
// sizes and a number too large for an int add nothing. Repeated entries are kept, so "RA2r,RA2r"
// gives its two numbers twice.
TEST(SecTypesTest, ParseConfigurationTexts)
{
  struct Case {
    const char* text;
    rfb::U16List expected;
  } cases[] = {
      {"RA2", {13, 133, 5, 129}},
      {"RA2:128", {13, 5}},
      {"RA2:128+", {13, 133, 5, 129}},
      {"SSO:256,None", {134, 131, 1}},
      {"RA2ne_128,ra2ne:256", {6, 130}},
      {"RA2:64+", {13, 133, 5, 129}},
      {"RA2:64", {}},
      {"RA2:abc", {}},
      {"RA2:", {}},
      {"Bogus", {}},
      {"", {}},
      {"None,", {1}},
      {"RA2r,RA2r", {13, 133, 13, 133}},
      {"SSOr: 256+", {134}},
      {"RA2:99999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rfb::U16List out;
    rfb::parseSecTypes(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
  // The list is appended to, not replaced.
  rfb::U16List out{7};
  rfb::parseSecTypes("RA2ne", out);
  EXPECT_EQ(out, (rfb::U16List{7, 6, 130}));
}

TEST(SecTypesTest, U16ListWireFormAndEdits)
{
  const uint8_t empty[] = {0, 0};
  // The old entry 99 has to disappear, which shows that reading replaces the contents, unlike
  // parsing.
  rfb::U16List l{99};
  rdr::MemInStream in0(empty, sizeof(empty));
  l.read(in0);
  EXPECT_TRUE(l.empty());

  // A big-endian count of 2 comes first, then the values 5 and 0x0081, which is 129.
  const uint8_t two[] = {0, 2, 0, 5, 0, 0x81};
  rdr::MemInStream in2(two, sizeof(two));
  l.read(in2);
  EXPECT_EQ(l, (rfb::U16List{5, 129}));

  // Values and the count are written modulo 65536.
  rdr::MemOutStream out;
  rfb::U16List{5, 0x10081, -1}.write(out);
  // 0x10081 loses its upper bits and becomes 00 81, and -1 becomes ff ff. The explicit length 8 is
  // needed because the expected bytes contain zeros that would otherwise end the string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.length()),
            std::string("\x00\x03\x00\x05\x00\x81\xff\xff", 8));

  rfb::U16List d{1, 2, 1, 3, 1};
  EXPECT_TRUE(d.contains(3));
  EXPECT_FALSE(d.contains(4));
  // Removing a value drops all its occurrences and keeps the order of the rest; removing an absent
  // value, as below, changes nothing.
  d.remove(1);
  EXPECT_EQ(d, (rfb::U16List{2, 3}));
  d.remove(7);
  EXPECT_EQ(d, (rfb::U16List{2, 3}));
}
