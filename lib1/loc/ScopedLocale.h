// Switches the calling thread's C-library locale for the life of the object.

#ifndef LIB1_LOC_SCOPEDLOCALE_H
#define LIB1_LOC_SCOPEDLOCALE_H

#include <locale.h>

namespace loc {

class ScopedLocale {
public:
  // A name the C library refuses leaves the thread's locale as it is.
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // The thread's locale object before.
  locale_t saved;
  // The locale object made for the name, or null.
  locale_t created;
};

}  // namespace loc

#endif
