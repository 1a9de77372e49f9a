// Chooses the locale for a stretch of code on one thread.
//
// A setter given a locale list gets its own key index (the thread's lookups
// then answer in that list's languages) and the first OS locale of the list
// that the C library supports; a setter without a locale takes the OS locale
// of the enclosing setter or of the process. Either way the thread's
// C-library locale follows the setter's OS locale until the setter is
// destroyed. Setters nest per thread and are destroyed innermost first.

#ifndef LIB1_LOC_LOCALESETTER_H
#define LIB1_LOC_LOCALESETTER_H

#include "lib1/loc/LocaleInfo.h"
#include "lib1/plat/String.h"

namespace loc {

class ScopedLocale;
class TransMap;

class LocaleSetter {
public:
  // locale: a ':'-separated locale list; null or empty means none.
  explicit LocaleSetter(const char* locale);
  ~LocaleSetter();
  LocaleSetter(const LocaleSetter&) = delete;
  LocaleSetter& operator=(const LocaleSetter&) = delete;

  // The calling thread's innermost setter, or null.
  static LocaleSetter* innermost();

  LocaleInfo info;
  // The requested locale list, null when none was given.
  plat::String locale;
  LocaleSetter* previous;
  TransMap* transMap;
  ScopedLocale* scopedLocale;
};

}  // namespace loc

#endif
