/*
 * Stores a 64-bit number as fixed-width text through StringParameter. setFromString turns bare
 * hexadecimal into a number for setInt64, which writes the stored form; getInt64 checks and
 * decodes the active text on each call, so no numeric copy is kept here.
 */
#include "lib1/plat/S64Parameter.h"

#include "lib1/plat/Hex.h"

namespace plat {

static const char prefix[] = "int64:";
static const int prefixLen = sizeof(prefix) - 1;
static const int digits = 16;

// Whether text is the stored form: the prefix and exactly 16 lower-case
// hexadecimal digits.
static bool isStoredForm(const char* text)
{
  if (!strStartsWith(text, prefix) || strLen(text) != prefixLen + digits)
    return false;
  for (const char* p = text + prefixLen; *p; p++) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
      return false;
  }
  return true;
}

S64Parameter::S64Parameter(const char* name_, const char* description_, const char* v,
                           bool advanced_, Configuration* set)
    : StringParameter(name_, description_, v, advanced_, set)
{
}

S64Parameter::S64Parameter(const char* name_, DescKey key, const char* v, bool advanced_,
                           Configuration* set)
    : StringParameter(name_, key, v, advanced_, set)
{
}

bool S64Parameter::setFromString(const char* text, int priority)
{
  if (!text)
    return false;
  // A text of this shape is settled here: with an upper-case digit it is refused, not tried as
  // bare hexadecimal.
  if (strStartsWith(text, prefix) && strLen(text) == prefixLen + digits) {
    if (!isStoredForm(text))
      return false;
    // The qualified call is needed: a plain one would come back to this override without end.
    return StringParameter::setFromString(text, priority);
  }
  MBuf<unsigned char> bytes(false);
  if (!hexToBin(text, bytes) || bytes.length != 8)
    return false;
  uint64_t value = 0;
  for (int i = 0; i < 8; i++)
    value = (value << 8) | bytes.data[i];
  return setInt64(value, priority);
}

bool S64Parameter::setInt64(uint64_t value, int priority)
{
  // Must start empty, since strAppend looks for the end of the text. 6 + 16 characters and the NUL
  // make 23 bytes.
  char text[prefixLen + digits + 1] = "";
  strAppend(text, sizeof(text), prefix);
  // Top byte first: 255 gives seven pairs of 00, then ff.
  for (int shift = 56; shift >= 0; shift -= 8) {
    unsigned byte = static_cast<unsigned>(value >> shift) & 0xff;
    char pair[3] = {hexDigit(byte >> 4), hexDigit(byte & 15), 0};
    strAppend(text, sizeof(text), pair);
  }
  return StringParameter::setFromString(text, priority);
}

uint64_t S64Parameter::getInt64() const
{
  const char* text = getValue();
  if (!isStoredForm(text))
    return 0;
  uint64_t value = 0;
  for (const char* p = text + prefixLen; *p; p++) {
    int digit = 0;
    // isStoredForm has already vetted the digit, so the result is not tested.
    addHexDigit(*p, &digit);
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace plat
