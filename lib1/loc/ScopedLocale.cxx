#include "lib1/loc/ScopedLocale.h"

namespace loc {

ScopedLocale::ScopedLocale(const char* name)
    : saved(uselocale(static_cast<locale_t>(0))), created(0)
{
  if (!name)
    return;
  // Collation first, then every other category on top of it; the thread
  // switches only when the whole locale could be made.
  locale_t collation = newlocale(LC_COLLATE_MASK, name, static_cast<locale_t>(0));
  if (!collation)
    return;
  locale_t all = newlocale(LC_ALL_MASK & ~LC_COLLATE_MASK, name, collation);
  if (!all) {
    freelocale(collation);
    return;
  }
  created = all;
  uselocale(created);
}

ScopedLocale::~ScopedLocale()
{
  uselocale(saved);
  if (created)
    freelocale(created);
}

}  // namespace loc
