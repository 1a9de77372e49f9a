/*
 * Chooses plural forms by language. Each rule pairs a function that picks the suffix for one count
 * with a function that lists the keys a range of counts can need, and pluralRuleFor maps a locale
 * name to one of these pairs. The two functions of a pair must agree, or a listed set of keys
 * could lack the one a count selects.
 */
#include "lib1/loc/PluralRule.h"

#include <cstring>

#include "lib1/plat/String.h"

namespace loc {

namespace {

void add(std::vector<PluralKey>& out, const char* key, const char* suffix)
{
  out.emplace_back();
  pluralKey(out.back(), key, suffix);
}

const char* singularPluralSuffix(unsigned count)
{
  return count == 1 ? "sing" : "zeromany";
}

void singularPluralRange(const char* key, int low, int high, std::vector<PluralKey>& out)
{
  if (low < 2 && high > 0)
    add(out, key, "sing");
  // Every count but 1 uses this form, so 0..0 asks for "zeromany" alone, 1..1 for "sing" alone and
  // 0..5 for both.
  if (!(low == 1 && high == 1))
    add(out, key, "zeromany");
}

const char* frenchSuffix(unsigned count)
{
  return count <= 1 ? "zerosing" : "many";
}

void frenchRange(const char* key, int low, int high, std::vector<PluralKey>& out)
{
  if (low < 2 && high >= 0)
    add(out, key, "zerosing");
  // A negative count becomes huge as unsigned, so -1..0 needs "many" as well as "zerosing".
  if (high > 1 || low < 0)
    add(out, key, "many");
}

const char* oneFormSuffix(unsigned)
{
  return "singplural";
}

void oneFormRange(const char* key, int, int, std::vector<PluralKey>& out)
{
  add(out, key, "singplural");
}

}  // namespace

const PluralRule PluralRule::singularPlural = {singularPluralSuffix, singularPluralRange};
const PluralRule PluralRule::frenchStyle = {frenchSuffix, frenchRange};
const PluralRule PluralRule::oneForm = {oneFormSuffix, oneFormRange};

void pluralKey(PluralKey& out, const char* key, const char* suffix)
{
  out.text[0] = 0;
  plat::strAppendf(out.text, "%s_%s", key, suffix);
}

const PluralRule& pluralRuleFor(const char* locale)
{
  // The split works on a copy: "pt_BR.UTF-8" gives "pt" and "BR", while "pt.UTF-8" has no country
  // and ends at singularPlural.
  plat::String copy(locale ? locale : "");
  char* cursor = copy.buf;
  char sep = 0;
  const char* language = plat::strSplitAny(&cursor, "_-.@", &sep);
  const char* country = nullptr;
  if (sep == '_' || sep == '-') {
    country = plat::strSplitAny(&cursor, ".@", &sep);
  }
  if (std::strcmp(language, "fr") == 0)
    return PluralRule::frenchStyle;
  if (std::strcmp(language, "pt") == 0 && country && std::strcmp(country, "BR") == 0)
    return PluralRule::frenchStyle;
  static const char* const oneFormLanguages[] = {"ja", "vi", "ko", "zh"};
  for (const char* l : oneFormLanguages) {
    if (std::strcmp(language, l) == 0)
      return PluralRule::oneForm;
  }
  return PluralRule::singularPlural;
}

}  // namespace loc
