/*
 * Holds one text, borrowed or owned, and fixes at its first use whether it is raw or formatted;
 * set clears that choice.
 */
#include "lib1/loc/Translation.h"

#include <cstring>

#include "lib1/loc/Format.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

namespace loc {

Translation::~Translation()
{
  if (owned)
    delete[] str;
}

void Translation::set(const char* text, bool copy)
{
  // An owned text is freed before the new one is copied, so the argument must not point into it.
  if (owned)
    delete[] str;
  str = copy ? plat::strDup(text) : text;
  owned = copy;
  state = TR_UNSET;
}

const char* Translation::text(bool raw, const char* key)
{
  if (state == TR_UNSET) {
    state = raw ? TR_RAW : TR_FORMATTED;
    if (raw || !std::strchr(str, '%'))
      return str;
    plat::String expanded;
    format(expanded, str, nullptr);
    // The old text can be freed only now, because format has just read it.
    if (owned)
      delete[] str;
    str = expanded.release();
    owned = true;
    return str;
  }
  PLAT_ASSERT_MSG_AT((raw == (state == TR_RAW)), "lib1/loc/Translation", 19,
                     "Can't use same string as both raw and formatted - %s", key);
  return str;
}

}  // namespace loc
