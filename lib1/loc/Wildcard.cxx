#include "lib1/loc/Wildcard.h"

#include <cctype>

namespace loc {

static bool sameChar(unsigned char a, unsigned char b, bool caseSensitive)
{
  if (caseSensitive)
    return a == b;
  return std::tolower(a) == std::tolower(b);
}

bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive, int flags)
{
  const bool star = (flags & 1) != 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern ? pattern : "");
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text ? text : "");

  // Greedy walk with one resume point: on a mismatch after a '*', let that
  // star swallow one more character and retry. Linear in practice and never
  // recursive, whatever the pattern.
  const unsigned char* starP = nullptr;
  const unsigned char* starT = nullptr;
  while (*t) {
    if (star && *p == '*') {
      starP = ++p;
      starT = t;
    } else if (*p && sameChar(*p, *t, caseSensitive)) {
      p++;
      t++;
    } else if (starP) {
      p = starP;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (star && *p == '*')
    p++;
  return *p == 0;
}

}  // namespace loc
