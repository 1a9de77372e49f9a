// Locale choice.
//
// Two choices are made here. The locale list: the locales whose translations
// the user wants, most preferred first, from the parameter Locale or from
// the environment (LANGUAGE, and the message locale of LC_ALL, LC_MESSAGES or
// LANG), normalised to language_COUNTRY names and expanded with fallbacks
// down to English. The OS locale: the first locale of the list that the C
// library supports, preferably in a UTF-8 variant, remembered per name.
//
// Locale names become part of translation file paths and are handed to the
// C library's locale loader, also in processes that run as root with the
// caller's environment; a name holding anything but letters, digits and
// "_.@-" is therefore treated as absent.

#ifndef LIB1_LOC_LOCALE_H
#define LIB1_LOC_LOCALE_H

#include <vector>

#include "lib1/loc/LocaleInfo.h"
#include "lib1/plat/String.h"

namespace plat {
class DString;
}

namespace loc {

typedef std::vector<plat::String> LocaleList;

struct Codeset {
  const char* name;
  int charset;
};
// "UTF-8" and its spellings, tried in order.
extern const Codeset utf8Codesets[4];
// ISO-8859-1, ISO-8859-15 and US-ASCII spellings, tried in order.
extern const Codeset latinCodesets[6];

// Letters, digits, '_', '.', '@' and '-' only, and not empty.
bool isSafeLocaleName(const char* name);

// Splits text at ':' into language[_COUNTRY] names (codesets and modifiers
// dropped) appended to out once each. A bare language gets defaultCountry
// when it is defaultLanguage (both given), else its usual country.
void parseLocaleList(const char* text, LocaleList& out, const char* defaultLanguage,
                     const char* defaultCountry);
// language, separator and country, or the bare language; false (out left
// alone) for an empty language or a name that is not a safe locale name.
bool composeLocale(plat::String& out, const char* language, const char* country,
                   const char* defaultLanguage, const char* defaultCountry, const char* separator);
// The usual country of a bare language ("de": "DE"), or null.
const char* defaultCountry(const char* language);
// Every locale followed by its bare language when it names a country, then
// "en_US" and "en"; each name once, first occurrence kept.
void expandLocaleList(const LocaleList& in, LocaleList& out);

// The process OS locale; ("C", Other) until the catalogue first reloads.
LocaleInfo processLocale();
void setProcessLocaleFromEnvironment(LocaleList& list);
void setProcessLocaleFrom(const LocaleList& list);

// The first locale of list that the C library supports, else "C".
void firstSupportedLocale(const LocaleList& list, LocaleInfo& info);
// Resolves name to a locale the C library supports, preferring a UTF-8
// variant; successful answers are cached per name.
bool selectLocale(const char* name, LocaleInfo& info);
// The first of language.CODESET[@modifier] for the codesets of the table
// that the C library supports.
bool tryCodesets(const char* language, const char* modifier, const Codeset* table, int count,
                 LocaleInfo& info);
// The charset class of a codeset name, compared without regard to case,
// '-' and '_'.
int codesetClass(const char* codeset);
// The charset class of name as the C library sees it, with the name's
// language and modifier parts.
int charsetOfLocale(const char* name, plat::String& language, plat::String& modifier);
// The environment's message locale (read once per process) as info, and the
// locales it and LANGUAGE name appended to list.
void userLocale(LocaleInfo& info, LocaleList& list);
// The locales of LANGUAGE, with envLocale's language and country as the
// defaults; false when LANGUAGE names none.
bool languagesFromEnvironment(const char* envLocale, LocaleList& list);

// The locale text of the calling thread's innermost setter that was given
// one, else the catalogue's locale list; new[] for the caller.
char* currentLocaleText();
// The OS locale of the calling thread's innermost setter, else ("C", Other).
const LocaleInfo& currentLocaleInfo();

}  // namespace loc

#endif
