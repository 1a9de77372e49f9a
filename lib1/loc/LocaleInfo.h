// An operating-system locale as the C library names it, with the class of
// its character set.

#ifndef LIB1_LOC_LOCALEINFO_H
#define LIB1_LOC_LOCALEINFO_H

#include "lib1/plat/String.h"

namespace loc {

class LocaleInfo {
public:
  // Classes of character set.
  enum { Other = 0, Utf8 = 1, Latin1 = 2, Ascii = 3 };

  LocaleInfo() : name("C"), charset(Other) {}
  LocaleInfo(const char* n, int c) : name(n), charset(c) {}

  // A name the C library accepts, such as de_DE.UTF-8.
  plat::String name;
  // Other also when no codeset is known.
  int charset;
};

}  // namespace loc

#endif
