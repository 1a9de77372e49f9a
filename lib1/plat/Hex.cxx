/*
 * Converts bytes to hexadecimal text and back, one digit at a time, with binToHex built on
 * hexDigit and hexToBin on addHexDigit.
 */
#include "lib1/plat/Hex.h"

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

namespace plat {

char hexDigit(int i)
{
  PLAT_CHECK(i >= 0 && i <= 15);
  return static_cast<char>(i < 10 ? '0' + i : 'a' + i - 10);
}

char* binToHex(int len, const char* bytes)
{
  DString text(2 * len + 1);
  for (int i = 0; i < len; i++) {
    // Without the cast a byte such as 0xa7 could be negative, its shifted half would be too, and
    // hexDigit would throw. Here it gives 'a' and '7'.
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    text.data[2 * i] = hexDigit(b >> 4);
    text.data[2 * i + 1] = hexDigit(b & 0xf);
  }
  text.data[2 * len] = '\0';
  return text.takeBuf();
}

// A refused character leaves *acc unchanged. Starting from 0, "3f" gives 3 and then 3 * 16 + 15 =
// 63.
bool addHexDigit(int ch, int* acc)
{
  int value;
  if (ch >= '0' && ch <= '9')
    value = ch - '0';
  else if (ch >= 'a' && ch <= 'f')
    value = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'F')
    value = ch - 'A' + 10;
  else
    return false;
  *acc = *acc * 16 + value;
  return true;
}

bool hexToBin(const char* hex, MBuf<unsigned char>& out)
{
  // Clearing first means that both failure returns leave out empty; decoded bytes reach it only
  // through the swap.
  out.clear();
  int len = strLen(hex);
  if (len == 0)
    return true;
  if (len % 2 != 0)
    return false;
  // Secrets are decoded with this: the bytes, finished or half done, stay in
  // a buffer that wipes them exactly when the caller's does.
  MBuf<unsigned char> bytes(out.wipe);
  bytes.resize(len / 2);
  for (int i = 0; i < len / 2; i++) {
    int acc = 0;
    if (!addHexDigit(hex[2 * i], &acc) || !addHexDigit(hex[2 * i + 1], &acc))
      return false;
    bytes.data[i] = static_cast<unsigned char>(acc);
  }
  out.swap(bytes);
  return true;
}

}  // namespace plat
