/*
 * Turns locale texts and the environment into lists of language_COUNTRY names, and turns a name
 * into an OS locale that setlocale accepts. With a given list, setProcessLocaleFrom goes through
 * firstSupportedLocale to selectLocale; without one, setProcessLocaleFromEnvironment has
 * userLocale find the OS locale and fill the list together. The process locale and the cache of
 * resolved names have a mutex each, and the two are not held at the same time. Probing changes the
 * C library's global locale, so each probe saves the old name first and puts it back before
 * returning.
 */
#include "lib1/loc/Locale.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/loc/MutexLock.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Mutex.h"

namespace loc {

const Codeset utf8Codesets[4] = {
    {"UTF-8", LocaleInfo::Utf8},
    {"utf-8", LocaleInfo::Utf8},
    {"UTF8", LocaleInfo::Utf8},
    {"utf8", LocaleInfo::Utf8},
};

const Codeset latinCodesets[6] = {
    {"ISO-8859-1", LocaleInfo::Latin1}, {"ISO8859-1", LocaleInfo::Latin1},
    {"iso88591", LocaleInfo::Latin1},   {"ISO-8859-15", LocaleInfo::Latin1},
    {"ISO8859-15", LocaleInfo::Latin1}, {"US-ASCII", LocaleInfo::Ascii},
};

namespace {

struct CountryRow {
  const char* language;
  const char* country;
};

// Sorted by language, searched by bisection.
const CountryRow defaultCountries[] = {
    {"af", "ZA"}, {"be", "BY"}, {"bg", "BG"}, {"ca", "ES"}, {"cs", "CZ"}, {"da", "DK"},
    {"de", "DE"}, {"dz", "BT"}, {"el", "GR"}, {"en", "US"}, {"es", "ES"}, {"et", "EE"},
    {"fa", "IR"}, {"fi", "FI"}, {"fo", "FO"}, {"fr", "FR"}, {"ga", "IE"}, {"gu", "IN"},
    {"he", "IL"}, {"hi", "IN"}, {"hr", "HR"}, {"hu", "HU"}, {"hy", "AM"}, {"is", "IS"},
    {"it", "IT"}, {"iu", "CA"}, {"ja", "JP"}, {"ka", "GE"}, {"ko", "KR"}, {"lt", "LT"},
    {"lv", "LV"}, {"mk", "MK"}, {"mr", "IN"}, {"mt", "MT"}, {"nb", "NO"}, {"ne", "NP"},
    {"nl", "NL"}, {"nn", "NO"}, {"pl", "PL"}, {"pt", "BR"}, {"ro", "RO"}, {"ru", "RU"},
    {"sk", "SK"}, {"sl", "SI"}, {"sr", "RS"}, {"sv", "SE"}, {"th", "TH"}, {"to", "TO"},
    {"tr", "TR"}, {"uk", "UA"}, {"ur", "PK"}, {"uz", "UZ"}, {"vi", "VN"}, {"zh", "CN"},
};

// A recursive mutex with the value it guards, made on first use.
template <class T>
struct Guarded {
  Guarded() { pthread_mutex_init(&mutex, plat::recursiveMutexAttr()); }
  ~Guarded() { pthread_mutex_destroy(&mutex); }
  pthread_mutex_t mutex;
  T value;
};

// The local static is built on the first call, so a static initialiser in another unit that asks
// before the reference below is set still gets a built object.
Guarded<LocaleInfo>& processLocaleState()
{
  static Guarded<LocaleInfo> state;
  return state;
}

// The key is the name as it was asked for, not the resolved one: the entry for "de_DE" may hold an
// info named "de_DE.UTF-8".
Guarded<std::map<plat::String, LocaleInfo> >& localeCache()
{
  static Guarded<std::map<plat::String, LocaleInfo> > cache;
  return cache;
}

// Both made during static initialisation, before any thread can race for
// them.
[[maybe_unused]] Guarded<LocaleInfo>& processLocaleMade = processLocaleState();
[[maybe_unused]] Guarded<std::map<plat::String, LocaleInfo> >& localeCacheMade = localeCache();

// The parts of a locale name: the language before the first of "_-.@"
// and, when that character is '_' or '-', the country up to the first of
// ".@" (found even when empty).
struct Parts {
  // "de_DE.UTF-8@euro" splits at index 2 into "de" and "DE"; "de@euro" gives "de" and no country,
  // because '@' does not open one. A null name leaves everything unset.
  explicit Parts(const char* name) : hasCountry(false)
  {
    if (!name)
      return;
    size_t n = std::strcspn(name, "_-.@");
    language.adopt(plat::strDup(name, static_cast<int>(n)));
    if (name[n] == '_' || name[n] == '-') {
      const char* c = name + n + 1;
      country.adopt(plat::strDup(c, static_cast<int>(std::strcspn(c, ".@"))));
      // Set even for "de_", whose country is empty: composeLocale keeps that name bare, while
      // plain "de" gets its usual country.
      hasCountry = true;
    }
  }

  plat::String language;
  plat::String country;
  bool hasCountry;
};

void setProcessLocale(const LocaleInfo& info)
{
  Guarded<LocaleInfo>& state = processLocaleState();
  MutexLock lock(&state.mutex);
  state.value = info;
}

// The environment's message locale, read once per process. The variables
// are taken in the C library's order (LC_ALL, LC_MESSAGES, LANG), passing
// over any whose value is not a safe locale name, so that the library never
// loads a locale from a path that the caller's environment names.
plat::String readEnvironmentLocale()
{
  const char* chosen = "C";
  static const char* const vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* var : vars) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, so an empty LC_ALL does not hide LANG.
    if (v && *v && isSafeLocaleName(v)) {
      chosen = v;
      break;
    }
  }
  // A later setlocale call may overwrite the string that this one returns, so the old name is
  // taken into a String before the switch.
  plat::String saved(setlocale(LC_MESSAGES, nullptr));
  // When the C library refuses the chosen name the answer is a null text, which userLocale treats
  // as "C" for the OS locale.
  plat::String answer(setlocale(LC_MESSAGES, chosen));
  setlocale(LC_MESSAGES, saved.get());
  return answer;
}

}  // namespace

bool isSafeLocaleName(const char* name)
{
  if (!name || !*name)
    return false;
  // The ranges are spelled out because isalnum would answer according to the C library's current
  // locale.
  for (const char* p = name; *p; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

int codesetClass(const char* codeset)
{
  if (!codeset)
    return LocaleInfo::Other;
  std::string c;
  for (const char* p = codeset; *p; p++) {
    // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which it is
    // undefined.
    if (*p != '-' && *p != '_')
      c += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  if (c == "utf8")
    return LocaleInfo::Utf8;
  // "ISO-8859-15" has become "iso885915" here, so this one prefix test accepts it as well as
  // "iso88591".
  if (c.compare(0, 8, "iso88591") == 0)
    return LocaleInfo::Latin1;
  // The last prefix catches names such as "ANSI_X3.4-1968", which has become "ansix3.41968".
  if (c.find("ascii") != std::string::npos || c == "isoir6" || c == "646" ||
      c.compare(0, 6, "iso646") == 0 || c.compare(0, 8, "ansix3.4") == 0)
    return LocaleInfo::Ascii;
  return LocaleInfo::Other;
}

// "de:fr_CA.UTF-8" without defaults appends "de_DE" and "fr_CA". An empty element has no language,
// so composeLocale refuses it and the loop goes on; a null text leaves out as it was.
void parseLocaleList(const char* text, LocaleList& out, const char* defaultLanguage,
                     const char* defaultCountry)
{
  if (!text)
    return;
  plat::String copy(text);
  char* cursor = copy.buf;
  while (cursor) {
    const char* element = plat::strSplit(&cursor, ':');
    Parts parts(element);
    plat::String name;
    if (composeLocale(name, parts.language.get(), parts.hasCountry ? parts.country.get() : nullptr,
                      defaultLanguage, defaultCountry, "_"))
      plat::addUnique(out, name.get());
  }
}

// A null country means that none was named and a default is looked for; an empty one means that
// the name stays bare. With the defaults "pt" and "PT", "pt" becomes "pt_PT"; without them the
// table makes it "pt_BR".
bool composeLocale(plat::String& out, const char* language, const char* country,
                   const char* defaultLanguage, const char* defaultCountry_, const char* separator)
{
  if (!language || !*language)
    return false;
  if (!country) {
    if (defaultLanguage && defaultCountry_ && std::strcmp(language, defaultLanguage) == 0)
      country = defaultCountry_;
    else
      country = defaultCountry(language);
  }
  plat::String name;
  if (country && *country)
    name.adopt(plat::DString("%s%s%s", language, separator, country).takeBuf());
  else
    name = language;
  // The joined name is tested, so a bad character in the country or the separator is refused too,
  // and out is assigned only after the test.
  if (!isSafeLocaleName(name.get()))
    return false;
  out = std::move(name);
  return true;
}

// The match is exact and case-sensitive. For "en" the search over rows 0 to 53 probes 26 (ja), 12
// (fa), 5 (da), 8 (el), 10 (es) and then 9, which gives "US". A new row must keep the strcmp order
// or bisection will miss rows.
const char* defaultCountry(const char* language)
{
  if (!language)
    return nullptr;
  int lo = 0;
  int hi = static_cast<int>(sizeof(defaultCountries) / sizeof(defaultCountries[0])) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = std::strcmp(language, defaultCountries[mid].language);
    if (c == 0)
      return defaultCountries[mid].country;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

// de_AT and en_GB expand to de_AT, de, en_GB, en, en_US: "en" keeps its earlier place, so the
// closing fallback adds only "en_US".
void expandLocaleList(const LocaleList& in, LocaleList& out)
{
  for (const plat::String& locale : in) {
    plat::addUnique(out, locale.get());
    Parts parts(locale.get());
    if (parts.hasCountry && *parts.language.get())
      plat::addUnique(out, parts.language.get());
  }
  plat::addUnique(out, "en_US");
  plat::addUnique(out, "en");
}

LocaleInfo processLocale()
{
  Guarded<LocaleInfo>& state = processLocaleState();
  MutexLock lock(&state.mutex);
  // The returned copy is made before the lock is released, so a concurrent setProcessLocale cannot
  // change it halfway.
  return state.value;
}

void setProcessLocaleFromEnvironment(LocaleList& list)
{
  LocaleInfo info("C", LocaleInfo::Other);
  userLocale(info, list);
  setProcessLocale(info);
}

void setProcessLocaleFrom(const LocaleList& list)
{
  LocaleInfo info("C", LocaleInfo::Other);
  firstSupportedLocale(list, info);
  setProcessLocale(info);
}

void firstSupportedLocale(const LocaleList& list, LocaleInfo& info)
{
  for (const plat::String& locale : list) {
    if (selectLocale(locale.get(), info))
      return;
    Localize::log().info("No OS support for locale \"%s\"", locale.get());
  }
  // A failed selectLocale has already overwritten info, so this call is needed to replace the
  // leftovers of the last refused name.
  selectLocale("C", info);
}

// A name that is already UTF-8 is kept; otherwise its UTF-8 variants are tried, then its own
// Latin-1 or ASCII form is accepted, and the Latin table comes last. A "de_DE" in ISO-8859-1 thus
// becomes "de_DE.UTF-8" if the system has that, and stays "de_DE" if not. Refused names are not
// cached and are probed again on the next call.
bool selectLocale(const char* name, LocaleInfo& info)
{
  Guarded<std::map<plat::String, LocaleInfo> >& cache = localeCache();
  {
    MutexLock lock(&cache.mutex);
    auto hit = cache.value.find(plat::String(name));
    if (hit != cache.value.end()) {
      info = hit->second;
      return true;
    }
  }
  // The C library is probed without the cache lock; two threads resolving
  // one name at once both store, and the later store wins.
  plat::String language, modifier;
  info.name = name;
  info.charset = charsetOfLocale(name, language, modifier);
  // The order of the terms is the order of preference. tryCodesets writes info only on success, so
  // the Latin1 and Ascii tests still see the charset of the name itself.
  bool accept = info.charset == LocaleInfo::Utf8 ||
                tryCodesets(language.get(), modifier.get(), utf8Codesets, 4, info) ||
                info.charset == LocaleInfo::Latin1 || info.charset == LocaleInfo::Ascii ||
                tryCodesets(language.get(), modifier.get(), latinCodesets, 6, info);
  if (!accept)
    return false;
  MutexLock lock(&cache.mutex);
  cache.value[plat::String(name)] = info;
  return true;
}

// Here language still includes the country: "de_AT" with the modifier "euro" is tried as
// "de_AT.UTF-8@euro", then "de_AT.utf-8@euro" and so on down the table.
bool tryCodesets(const char* language, const char* modifier, const Codeset* table, int count,
                 LocaleInfo& info)
{
  for (int i = 0; i < count; i++) {
    char candidate[256] = "";
    plat::strAppendf(candidate, "%s.%s", language ? language : "", table[i].name);
    if (modifier && *modifier)
      plat::strAppendf(candidate, "@%s", modifier);
    plat::String saved(setlocale(LC_MESSAGES, nullptr));
    bool ok = setlocale(LC_MESSAGES, candidate) != nullptr;
    // Put back before the result is looked at, so that a successful probe does not leave the
    // process in the candidate locale.
    setlocale(LC_MESSAGES, saved.get());
    if (ok) {
      info.name = candidate;
      info.charset = table[i].charset;
      return true;
    }
  }
  return false;
}

int charsetOfLocale(const char* name, plat::String& language, plat::String& modifier)
{
  // nl_langinfo answers for the calling thread's locale, so the thread's own
  // locale (a LocaleSetter's) is set aside while the global one is probed.
  locale_t threadLocale = uselocale(LC_GLOBAL_LOCALE);
  plat::String saved(setlocale(LC_CTYPE, nullptr));
  plat::String accepted(setlocale(LC_CTYPE, name));
  const char* split = accepted.get() ? accepted.get() : name;

  size_t n = std::strcspn(split, ".@");
  language.adopt(plat::strDup(split, static_cast<int>(n)));
  plat::String codeset;
  modifier = nullptr;
  if (split[n] == '.' && accepted.get()) {
    const char* rest = split + n + 1;
    const char* at = std::strchr(rest, '@');
    codeset.adopt(plat::strDup(rest, at ? static_cast<int>(at - rest) : -1));
    if (at)
      modifier = at + 1;
  } else if (split[n]) {
    modifier = split + n + 1;
  }
  if (accepted.get()) {
    // Must be asked while the probed locale is still set. Its answer replaces the codeset cut from
    // the name, so a plain "de_DE" is classed by the character set it really uses.
    const char* langinfo = nl_langinfo(CODESET);
    if (langinfo && *langinfo)
      codeset = langinfo;
  }
  setlocale(LC_CTYPE, saved.get());
  // uselocale reported LC_GLOBAL_LOCALE if the thread had no locale of its own, so this restores
  // either state.
  uselocale(threadLocale);
  return codesetClass(codeset.get());
}

void userLocale(LocaleInfo& info, LocaleList& list)
{
  static const plat::String envLocale = readEnvironmentLocale();
  const char* answer = envLocale.get();

  if (!answer || !selectLocale(answer, info))
    selectLocale("C", info);
  // The "C" locale asks for untranslated texts, so LANGUAGE is not consulted and list stays as it
  // was.
  if (answer && std::strcmp(answer, "C") == 0)
    return;
  // Languages from LANGUAGE take the place of the message locale's own name, which is added only
  // when there are none: "de_DE.UTF-8" then adds "de_DE".
  if (languagesFromEnvironment(answer, list))
    return;
  if (answer) {
    plat::String part;
    part.adopt(plat::strDup(answer, static_cast<int>(std::strcspn(answer, ".@"))));
    if (isSafeLocaleName(part.get()))
      plat::addUnique(list, part.get());
  }
}

// With LANGUAGE "pt:de" and the message locale "pt_PT.UTF-8" the list gets "pt_PT" and "de_DE".
// LANGUAGE is read anew on each call, unlike the message locale.
bool languagesFromEnvironment(const char* envLocale, LocaleList& list)
{
  const char* languages = std::getenv("LANGUAGE");
  if (!languages || !*languages)
    return false;
  Parts defaults(envLocale);
  plat::String copy(languages);
  char* cursor = copy.buf;
  while (cursor) {
    const char* element = plat::strSplit(&cursor, ':');
    // Elements are judged one at a time, so a bad one is dropped without losing its neighbours.
    if (!isSafeLocaleName(element))
      continue;
    parseLocaleList(element, list, defaults.language.get(),
                    defaults.hasCountry ? defaults.country.get() : nullptr);
  }
  // This looks at the whole list, so it speaks for LANGUAGE alone only when list came in empty, as
  // reload passes it.
  return !list.empty();
}

}  // namespace loc
