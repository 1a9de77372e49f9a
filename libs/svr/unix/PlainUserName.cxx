/*
 * Scans the name byte by byte; bytes from 0x80 up pass, as UTF-8 needs.
 */
#include "libs/svr/unix/PlainUserName.h"

namespace svr {

bool isPlainUserName(const char* user)
{
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(user); *p; p++) {
    if (*p < 0x20 || *p == 0x7f)
      return false;
  }
  return true;
}

}  // namespace svr
