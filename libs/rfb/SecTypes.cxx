/*
 * Answers questions about security types from two constant tables and from ranges of type numbers.
 * Descriptions follow from the encryption strength, which itself follows from the number. The
 * parser tries each token as a type name first, then as a family with an optional size filter, and
 * appends the matching numbers in configuration order.
 */
#include "libs/rfb/SecTypes.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/String.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/TableForms.h"
#include "libs/rfb/U16List.h"

namespace rfb {

namespace {

rfbMessages registrar;

struct SecTypeRow {
  int number;
  const char* name;
};

// Searches run in this order.
const SecTypeRow secTypes[] = {
    {1, "None"},       {2, "QelAuth"},     {5, "RA2_128"},    {13, "RA2r_128"},
    {6, "RA2ne_128"},  {129, "RA2_256"},   {133, "RA2r_256"}, {130, "RA2ne_256"},
    {11, "SSO_128"},   {14, "SSOr_128"},   {12, "SSOne_128"}, {131, "SSO_256"},
    {134, "SSOr_256"}, {132, "SSOne_256"}, {7, "SSPI"},       {8, "SSPIne"},
    {9, "Ticket"},     {10, "Ticketne"},   {3, "S3"},         {4, "S3ne"},
    {15, "KvmMgmt"},   {30, "Ard"},
};

struct FamilyRow {
  const char* name;
  int members[5];
};

// Each list ends in 0, where the parser stops. The order inside a list becomes the order of the
// result: "RA2" puts 13 and 133 ahead of 5 and 129.
const FamilyRow families[] = {
    {"RA2", {13, 133, 5, 129, 0}}, {"RA2r", {13, 133, 0}}, {"RA2ne", {6, 130, 0}},
    {"SSO", {14, 134, 11, 131, 0}}, {"SSOr", {14, 134, 0}}, {"SSOne", {12, 132, 0}},
};

}  // namespace

const char* secTypeName(int type)
{
  if (const SecTypeRow* row = detail::findRowByNumber(secTypes, type))
    return row->name;
  static plat::DString unknown;
  return detail::unknownName(unknown, "secType", type);
}

int secTypeNum(const char* name)
{
  const SecTypeRow* row = detail::findRowByName(secTypes, name);
  return row ? row->number : 0;
}

const int* secTypeFamily(const char* name)
{
  const FamilyRow* row = detail::findRowByName(families, name);
  return row ? row->members : nullptr;
}

int secTypeKeyBits(int type)
{
  // Numbers outside both ranges, such as 1, 2, 15 and 30, have no key and give 0.
  if (type >= 3 && type <= 14)
    return 128;
  if (type >= 129 && type <= 134)
    return 256;
  return 0;
}

int secTypeEncryptionBits(int type)
{
  // The even "r" forms renew their keys and keep encrypting; every other
  // even form is an "ne" form.
  if (type % 2 != 0 || type == 14 || type == 134)
    return secTypeKeyBits(type);
  return 0;
}

const char* keyBitsDescription(int bits)
{
  switch (bits) {
  case 256:
    return loc::translate("rfb_security_256_AES", __FILE__, __LINE__, false);
  case 128:
    return loc::translate("rfb_security_128_AES", __FILE__, __LINE__, false);
  default:
    return loc::translate("rfb_security_no_encryption", __FILE__, __LINE__, false);
  }
}

const char* secTypeDescription(int type)
{
  return keyBitsDescription(secTypeEncryptionBits(type));
}

bool secTypeHandOverCapable(int type)
{
  switch (type) {
  case 13: case 133: case 6: case 130: case 14: case 134: case 132: case 12:
    return true;
  default:
    return false;
  }
}

void parseSecTypes(const char* text, U16List& out)
{
  // Splitting needs writable text, so it works on a copy; null counts as empty.
  plat::String copy(text ? text : "");
  char* cursor = copy.buf;
  while (cursor) {
    char* token = plat::strSplit(&cursor, ',');
    int num = secTypeNum(token);
    if (num != 0) {
      // Duplicates are not filtered: "RA2r,RA2" appends 13 and 133 twice.
      out.push_back(num);
      continue;
    }
    char* sizePart = token;
    char* family = plat::strSplit(&sizePart, ':');
    char whole[] = "0+";
    // A bare family name acts as "0+", which every member passes because its key has more than 0
    // bits. An empty size, as in "RA2:", skips the token instead.
    if (!sizePart)
      sizePart = whole;
    if (!*sizePart)
      continue;
    int bits;
    char* rest = sizePart;
    if (!plat::strToInt(&bits, &rest, 10))
      continue;
    bool atLeast = plat::strEndsWith(rest, "+");
    const int* members = secTypeFamily(family);
    if (!members)
      continue;
    for (; *members; members++) {
      int keyBits = secTypeKeyBits(*members);
      // "RA2:256" appends 133 and 129, while "RA2:128+" appends all four members.
      if (keyBits == bits || (atLeast && keyBits > bits))
        out.push_back(*members);
    }
  }
}

}  // namespace rfb
