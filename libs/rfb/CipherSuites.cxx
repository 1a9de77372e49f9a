/*
 * Answers questions about a suite number in two ways. Names come from a search of the table, while
 * strengths, PSK use and level names are computed from the number's bytes without consulting it.
 * An unlisted number therefore still gets a property answer, so a caller cannot take one as proof
 * that the suite exists.
 */
#include "libs/rfb/CipherSuites.h"

#include "lib1/plat/DString.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfb/TableForms.h"

namespace rfb {

namespace {

const char* unknownSuite(int suite)
{
  static plat::DString text;
  // Emptied first because appendf adds to what is there; 0x999 then reads "[unknown cipherSuite
  // 0x0999]".
  text.replace(0, text.length(), "");
  return text.appendf("[unknown cipherSuite 0x%04x]", suite).get();
}

const CipherSuiteInfo* findSuite(int suite)
{
  return detail::findRowByNumber(cipherSuiteTable, suite);
}

}  // namespace

// Lookups by name run in this order.
const CipherSuiteInfo cipherSuiteTable[7] = {
    {0x0101, "SignOnly", "RSA / NULL"},
    {0x0202, "RA4_128", "ECDHE-Curve25519-RSA / AES-GCM-128"},
    {0x0303, "RA4_256", "ECDHE-Curve25519-RSA / AES-GCM-256"},
    {0x0204, "RA4ne_128", "ECDHE-Curve25519-RSA / AES-GCM-128,NULL-HMAC-SHA1"},
    {0x0402, "RA4-PSK-Only_128", "ECDHE-Curve25519-PSK / AES-GCM-128"},
    {0x0602, "RA4-PSK_128", "ECDHE-Curve25519-PSK-RSA / AES-GCM-128"},
    {0x0703, "RA4-PSK_256", "ECDHE-Curve25519-PSK-RSA / AES-GCM-256"},
};

const char* cipherSuiteName(int suite)
{
  const CipherSuiteInfo* row = findSuite(suite);
  return row ? row->name : unknownSuite(suite);
}

const char* cipherSuiteLongName(int suite)
{
  const CipherSuiteInfo* row = findSuite(suite);
  return row ? row->longName : unknownSuite(suite);
}

int cipherSuiteNum(const char* name)
{
  const CipherSuiteInfo* row = detail::findRowByName(cipherSuiteTable, name);
  return row ? static_cast<int>(row->number) : 0;
}

// Low byte 4 counts as 0 bits, since that protection ends without encryption; cipherSuiteMacBits
// still gives it 128.
int cipherSuiteKeyBits(int suite)
{
  switch (suite & 0xff) {
  case 2:
    return 128;
  case 3:
    return 256;
  default:
    return 0;
  }
}

int cipherSuiteMacBits(int suite)
{
  switch (suite & 0xff) {
  case 2:
  case 4:
    return 128;
  case 3:
    return 256;
  default:
    return 0;
  }
}

// Everything but low byte 3 gets 256, unknown protections included.
int cipherSuiteHashBits(int suite)
{
  return (suite & 0xff) == 3 ? 512 : 256;
}

// Tests the high byte: 0x0602 gives 6 and qualifies, 0x0303 gives 3 and does not.
bool cipherSuiteIsPsk(int suite)
{
  int high = (suite >> 8) & 0xff;
  return high >= 4 && high <= 7;
}

bool cipherSuiteHandOverCapable(int suite)
{
  return suite != 0x0101;
}

// Failure texts must keep their leading bracket, by which CipherCore recognises an undefined
// level.
const char* cipherSuiteLevelName(int suite, int level)
{
  switch (suite & 0xff) {
  case 1:
    return level == 1 ? "NULL" : "[invalid]";
  case 2:
    return level == 1 ? "AES-GCM-128" : "[invalid]";
  case 3:
    return level == 1 ? "AES-GCM-256" : "[invalid]";
  case 4:
    return level == 1 ? "AES-GCM-128" : level == 2 ? "NULL-HMAC-SHA1" : "[invalid]";
  default:
    return "[unknown]";
  }
}

const char* cipherSuiteDescription(int suite)
{
  return keyBitsDescription(cipherSuiteKeyBits(suite));
}

}  // namespace rfb
