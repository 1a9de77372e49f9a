/*
 * Checks how locale names are parsed, given a country, expanded into a preference list and matched
 * with the locales the OS has. Most tests walk a table of cases and compare lists as comma-joined
 * text. What depends on environment variables goes through a probe process or a child, because the
 * user's locale is read once per process. The tables also rest on the machine: UTF-8 forms of
 * de_DE, fr_FR and es_ES must be installed, and de_AT only as ISO-8859-1.
 */
#include "lib1/loc/Locale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "tests/lib1/loc/support/LocTest.h"
#include "tests/support/InChild.h"

namespace {

using loc::LocaleInfo;
using loc::LocaleList;
using loctest::LogCapture;
using loctest::recorder;
using loctest::setEnv;
using testsupport::inChild;

// Joins the names in list order, so that one comparison checks content, order and duplicates
// together. An empty list gives "".
std::string joined(const LocaleList& list)
{
  std::string out;
  for (const plat::String& s : list) {
    // Looks at the text so far and not at the position, so an empty name at the front would leave
    // no comma behind.
    if (!out.empty())
      out += ",";
    out += s.get();
  }
  return out;
}

// Keeps the names exactly as given, with no completion or removal of duplicates, so the functions
// under test see the raw input.
LocaleList listOf(std::initializer_list<const char*> names)
{
  LocaleList list;
  for (const char* n : names)
    list.push_back(plat::String(n));
  return list;
}

// A field loses its codeset and modifier, "-" becomes "_", and a missing country is filled in:
// "pt-BR" gives pt_BR and "sr@latin" gives sr_RS. "xx" has no known country and stays bare. Fields
// without a language, such as "_DE" or ".UTF-8", add nothing.
TEST(Locale, ParseLocaleList)
{
  // The default country applies only to the default language: with "de" and "AT", "de:fr" gives
  // de_AT but fr_FR. With a null default country, de falls back to de_DE. A trailing underscore
  // counts as a country given as empty, so "de_" stays "de".
  struct Case {
    const char* text;
    const char* defaultLanguage;
    const char* defaultCountry;
    const char* expected;
  } cases[] = {
      {"de:fr_CA.UTF-8@euro:pt-BR:xx", nullptr, nullptr, "de_DE,fr_CA,pt_BR,xx"},
      {"de:fr", "de", "AT", "de_AT,fr_FR"},
      {"de:fr", "de", nullptr, "de_DE,fr_FR"},
      {"de_DE:de:de_DE.UTF-8", nullptr, nullptr, "de_DE"},
      {"sr@latin:ja.eucJP", nullptr, nullptr, "sr_RS,ja_JP"},
      {"de_", nullptr, nullptr, "de"},
      {"::_DE:.UTF-8:@x:", nullptr, nullptr, ""},
      {"", nullptr, nullptr, ""},
      {"zh-TW", nullptr, nullptr, "zh_TW"},
      // Names that could step out of a directory or carry other characters
      // are passed over; the rest of the list still counts.
      {"../../etc/x:fr", nullptr, nullptr, "fr_FR"},
      {"de/x:es", nullptr, nullptr, "es_ES"},
      {"de_DE/..:es", nullptr, nullptr, "es_ES"},
      {"de_D E:es", nullptr, nullptr, "es_ES"},
      {"x y", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Must be new for each case, since parseLocaleList appends and would otherwise carry names
    // over from the case before.
    LocaleList out;
    loc::parseLocaleList(c.text, out, c.defaultLanguage, c.defaultCountry);
    EXPECT_EQ(joined(out), c.expected) << c.text;
  }
  // Appends to what the list already holds, once each.
  LocaleList out = listOf({"fr_FR"});
  // "fr" is completed to fr_FR before the check for duplicates, so it matches the entry already
  // there and only de_DE is added.
  loc::parseLocaleList("fr:de", out, nullptr, nullptr);
  EXPECT_EQ(joined(out), "fr_FR,de_DE");
}

// composeLocale returns false and leaves its output alone when the language is empty or a part
// holds a slash. An unknown country is no failure: "xx" succeeds as the bare language.
TEST(Locale, ComposeAndDefaultCountries)
{
  // A marker value, which shows that the two refused calls below wrote nothing.
  plat::String out("unchanged");
  EXPECT_FALSE(loc::composeLocale(out, "", "DE", nullptr, nullptr, "_"));
  EXPECT_FALSE(loc::composeLocale(out, "de", "D/E", nullptr, nullptr, "_"));
  EXPECT_STREQ(out.get(), "unchanged");
  // The null country is looked up from the language, de giving DE, and the last argument is the
  // separator put between them.
  EXPECT_TRUE(loc::composeLocale(out, "de", nullptr, nullptr, nullptr, "-"));
  EXPECT_STREQ(out.get(), "de-DE");
  EXPECT_TRUE(loc::composeLocale(out, "xx", nullptr, nullptr, nullptr, "_"));
  EXPECT_STREQ(out.get(), "xx");

  // A null country means that the lookup must return null. "DE" is in the table to show that the
  // lookup is case-sensitive, "d" and "" to cover input shorter than a language code.
  struct Case {
    const char* language;
    const char* country;
  } cases[] = {{"af", "ZA"},   {"en", "US"},  {"nb", "NO"},   {"nn", "NO"},    {"pt", "BR"},
               {"sr", "RS"},   {"zh", "CN"},  {"uk", "UA"},   {"xx", nullptr}, {"DE", nullptr},
               {"d", nullptr}, {"", nullptr}, {"zz", nullptr}};
  for (const auto& c : cases) {
    const char* got = loc::defaultCountry(c.language);
    if (c.country)
      EXPECT_STREQ(got, c.country) << c.language;
    else
      EXPECT_EQ(got, nullptr) << c.language;
  }
}

// The bare language follows the first name that implies it, unless the list names it anyway, and
// English closes the list. For de, de_DE, en_GB the "en" comes from en_GB, so only en_US is left
// to add at the end. "sr@latin" is kept whole and yields no bare "sr".
TEST(Locale, ExpandLocaleList)
{
  struct Case {
    LocaleList in;
    const char* expected;
  } cases[] = {
      {listOf({"de_AT", "fr_FR"}), "de_AT,de,fr_FR,fr,en_US,en"},
      {listOf({"en_US"}), "en_US,en"},
      {listOf({}), "en_US,en"},
      {listOf({"de", "de_DE", "en_GB"}), "de,de_DE,en_GB,en,en_US"},
      {listOf({"pt-BR", "sr@latin"}), "pt-BR,pt,sr@latin,en_US,en"},
  };
  for (const auto& c : cases) {
    LocaleList out;
    loc::expandLocaleList(c.in, out);
    EXPECT_EQ(joined(out), c.expected);
  }
}

// Case and separators do not count, so "utf8" and "U_T_F-8" are the same codeset. ISO-8859-15 is
// classed with Latin-1 while ISO-8859-2 is not, and null or empty names are Other.
TEST(Locale, CodesetClasses)
{
  struct Case {
    const char* codeset;
    int charset;
  } cases[] = {
      {"UTF-8", LocaleInfo::Utf8},
      {"utf8", LocaleInfo::Utf8},
      {"U_T_F-8", LocaleInfo::Utf8},
      {"UTF-16", LocaleInfo::Other},
      {"ISO-8859-1", LocaleInfo::Latin1},
      {"ISO-8859-15", LocaleInfo::Latin1},
      {"iso8859_1", LocaleInfo::Latin1},
      {"ISO-8859-2", LocaleInfo::Other},
      {"ANSI_X3.4-1968", LocaleInfo::Ascii},
      {"US-ASCII", LocaleInfo::Ascii},
      {"ISO_646.IRV:1991", LocaleInfo::Ascii},
      {"ISO-IR-6", LocaleInfo::Ascii},
      {"646", LocaleInfo::Ascii},
      {"KOI8-R", LocaleInfo::Other},
      {"", LocaleInfo::Other},
      {nullptr, LocaleInfo::Other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loc::codesetClass(c.codeset), c.charset) << (c.codeset ? c.codeset : "(null)");
}

// For a locale the OS accepts, the name is split at its codeset and the modifier stays null. For a
// refused one the class is Other and the text after the language lands in the modifier, even when
// it looks like a codeset, as in xx_YY.UTF-8.
TEST(Locale, CharsetOfRealLocales)
{
  struct Case {
    const char* name;
    int charset;
    const char* language;
    const char* modifier;
  } cases[] = {
      {"de_DE.UTF-8", LocaleInfo::Utf8, "de_DE", nullptr},
      {"de_DE.utf8", LocaleInfo::Utf8, "de_DE", nullptr},
      {"de_AT.ISO-8859-1", LocaleInfo::Latin1, "de_AT", nullptr},
      {"C", LocaleInfo::Ascii, "C", nullptr},
      // Refused: no codeset is known, and what follows the language is
      // taken as the modifier.
      {"de_AT", LocaleInfo::Other, "de_AT", nullptr},
      {"xx_YY@mod", LocaleInfo::Other, "xx_YY", "mod"},
      {"xx_YY.UTF-8", LocaleInfo::Other, "xx_YY", "UTF-8"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a modifier from an earlier case cannot stand in for one
    // that was not set; the null check below relies on that.
    plat::String language, modifier;
    EXPECT_EQ(loc::charsetOfLocale(c.name, language, modifier), c.charset) << c.name;
    EXPECT_STREQ(language.get(), c.language) << c.name;
    if (c.modifier)
      EXPECT_STREQ(modifier.get(), c.modifier) << c.name;
    else
      EXPECT_EQ(modifier.get(), nullptr) << c.name;
  }
}

// A name without a codeset is resolved to its UTF-8 form where the OS has one, and the name in the
// result is the full one. For xx_YY only the return value is compared, so its null name and
// charset 0 are placeholders.
TEST(Locale, SelectLocale)
{
  struct Case {
    const char* name;
    bool ok;
    const char* resolved;
    int charset;
  } cases[] = {
      {"de_DE", true, "de_DE.UTF-8", LocaleInfo::Utf8},
      {"fr_FR", true, "fr_FR.UTF-8", LocaleInfo::Utf8},
      {"es_ES.UTF-8", true, "es_ES.UTF-8", LocaleInfo::Utf8},
      // No UTF-8 variant exists: the Latin-1 one is taken.
      {"de_AT", true, "de_AT.ISO-8859-1", LocaleInfo::Latin1},
      {"de_AT.ISO-8859-1", true, "de_AT.ISO-8859-1", LocaleInfo::Latin1},
      {"xx_YY", false, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Twice: the second answer comes from the cache.
    for (int round = 0; round < 2; round++) {
      // A new object in each round, so that the cached answer has to fill in name and charset
      // itself and cannot pass on what the first round left.
      LocaleInfo info;
      EXPECT_EQ(loc::selectLocale(c.name, info), c.ok) << c.name;
      if (c.ok) {
        EXPECT_STREQ(info.name.get(), c.resolved) << c.name;
        EXPECT_EQ(info.charset, c.charset) << c.name;
      }
    }
  }
}

// Names are tried in list order. The two that the OS lacks are logged one by one, and es_ES is
// taken.
TEST(Locale, FirstSupportedLocale)
{
  LogCapture capture(30);
  LocaleInfo info;
  loc::firstSupportedLocale(listOf({"xx_YY", "zz", "es_ES"}), info);
  EXPECT_STREQ(info.name.get(), "es_ES.UTF-8");
  EXPECT_EQ(recorder().texts(), (std::vector<std::string>{"No OS support for locale \"xx_YY\"",
                                                          "No OS support for locale \"zz\""}));
  // None supported: the C locale, in its UTF-8 form where there is one.
  LocaleInfo fallback;
  loc::firstSupportedLocale(listOf({"xx_YY"}), fallback);
  LocaleInfo c;
  // The expected fallback is asked for and not spelled out, because the resolved name of "C"
  // depends on whether the OS has a UTF-8 form of it.
  ASSERT_TRUE(loc::selectLocale("C", c));
  EXPECT_STREQ(fallback.name.get(), c.name.get());
}

// The environment's locale is read once per process: each case runs in a
// fresh process with exactly the variables given.
struct EnvCase {
  // In the four variables null means not set at all, while "" sets the variable to an empty value.
  // The cases need both, because an empty LC_ALL must give way to the next variable just as a
  // missing one does.
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* language;
  // The list is comma-joined and the class is the charset as a number: "de_AT|de_AT.ISO-8859-1|2"
  // is one language with Latin-1 output.
  const char* expected;  // "<list>|<OS locale>|<class>"
};

// Turns the set fields into NAME=value strings and skips null ones. An empty string still produces
// an entry, such as "LC_ALL=".
std::vector<std::string> environment(const EnvCase& c)
{
  std::vector<std::string> env;
  if (c.lcAll)
    env.push_back(std::string("LC_ALL=") + c.lcAll);
  if (c.lcMessages)
    env.push_back(std::string("LC_MESSAGES=") + c.lcMessages);
  if (c.lang)
    env.push_back(std::string("LANG=") + c.lang);
  if (c.language)
    env.push_back(std::string("LANGUAGE=") + c.language);
  return env;
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. LANGUAGE replaces only the language list;
// the OS locale still comes from the other variables.
TEST(Locale, UserLocaleFromTheEnvironment)
{
  LocaleInfo cInfo;
  ASSERT_TRUE(loc::selectLocale("C", cInfo));
  // The answer for the C locale: an empty list, then whatever name and charset this machine
  // resolves "C" to. The table keeps pointers into this string, so it must stay alive and
  // unchanged until the loop ends.
  std::string c = std::string("|") + cInfo.name.get() + "|" + std::to_string(cInfo.charset);

  // In "fr:de:es_MX" under de_AT, fr gets its usual country, de takes AT from the message locale
  // and es_MX keeps its own. "::" names no language, so the list falls back to the message locale.
  EnvCase cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "de_DE|de_DE.UTF-8|1"},
      {nullptr, nullptr, "de_DE.UTF-8", "", "de_DE|de_DE.UTF-8|1"},
      {"fr_FR.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8", nullptr, "fr_FR|fr_FR.UTF-8|1"},
      {nullptr, "es_ES.UTF-8", "de_DE.UTF-8", nullptr, "es_ES|es_ES.UTF-8|1"},
      {"", "", "es_ES.UTF-8", nullptr, "es_ES|es_ES.UTF-8|1"},
      {nullptr, nullptr, "de_AT.ISO-8859-1", nullptr, "de_AT|de_AT.ISO-8859-1|2"},
      // LANGUAGE, with the message locale's language and country as the
      // defaults.
      {nullptr, nullptr, "de_AT.ISO-8859-1", "fr:de:es_MX", "fr_FR,de_AT,es_MX|de_AT.ISO-8859-1|2"},
      {nullptr, nullptr, "de_DE.UTF-8", "::", "de_DE|de_DE.UTF-8|1"},
      // Under the C locale LANGUAGE is ignored.
      {nullptr, nullptr, nullptr, "fr:de", c.c_str()},
      {"C", nullptr, "de_DE.UTF-8", "fr", c.c_str()},
      // A locale the system lacks: nothing from it.
      {nullptr, nullptr, "xx_YY.UTF-8", nullptr, c.c_str()},
      // Values that are not locale names are passed over as if unset, so
      // that no locale is loaded from a path the environment names.
      {"/tmp/evil", nullptr, "fr_FR.UTF-8", nullptr, "fr_FR|fr_FR.UTF-8|1"},
      {"../../tmp/evil", "es_ES.UTF-8", nullptr, nullptr, "es_ES|es_ES.UTF-8|1"},
      {nullptr, nullptr, "/usr/lib/locale/de_DE.utf8", nullptr, c.c_str()},
      {nullptr, nullptr, "de_DE.UTF-8", "../../../tmp/x:fr:es/..:xx/", "fr_FR|de_DE.UTF-8|1"},
  };
  for (const EnvCase& e : cases) {
    // The failure message shows "-" for an unset variable, which keeps it apart from an empty one.
    EXPECT_EQ(loctest::runProbe({"userlocale"}, environment(e)), e.expected)
        << (e.lcAll ? e.lcAll : "-") << " " << (e.lcMessages ? e.lcMessages : "-") << " "
        << (e.lang ? e.lang : "-") << " " << (e.language ? e.language : "-");
  }
}

TEST(Locale, LanguagesFromEnvironment)
{
  // LANGUAGE is changed in a child, so the tests that follow keep the environment they started
  // with.
  std::string result = inChild([] {
    std::string out;
    setEnv("LANGUAGE", nullptr);
    LocaleList list;
    out += loc::languagesFromEnvironment("de_AT.UTF-8", list) ? "T" : "F";
    setEnv("LANGUAGE", "de:fr");
    // Uses the same list as the refused call above; the expected text therefore also proves that a
    // false return added nothing.
    out += loc::languagesFromEnvironment("de_AT.UTF-8", list) ? "T" : "F";
    out += joined(list) + ";";
    LocaleList noDefaults;
    // Without a message locale there is no country to borrow, so de becomes de_DE here where it
    // was de_AT before.
    out += loc::languagesFromEnvironment(nullptr, noDefaults) ? "T" : "F";
    out += joined(noDefaults);
    return out;
  });
  EXPECT_EQ(result, "FTde_AT,fr_FR;Tde_DE,fr_FR");
}

TEST(Locale, ProcessLocale)
{
  // LANG decides the OS locale and LANGUAGE the preferred language, so the two may differ.
  EXPECT_EQ(loctest::runProbe({"processlocale"}, {"LANG=fr_FR.UTF-8", "LANGUAGE=es"}),
            "C|fr_FR.UTF-8|es_ES");
  // Acts on the test process itself and not on a child. xx_YY is passed over and de_DE resolves to
  // its UTF-8 form.
  loc::setProcessLocaleFrom(listOf({"xx_YY", "de_DE"}));
  EXPECT_STREQ(loc::processLocale().name.get(), "de_DE.UTF-8");
  EXPECT_EQ(loc::processLocale().charset, LocaleInfo::Utf8);
}

TEST(Locale, WordWrapMeasuresInTheOsLocale)
{
  // Six wide characters a word: 12 columns in a UTF-8 locale, 6 in a
  // Latin-1 one, where the C library cannot tell their width.
  const char* text =
      "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97 "
      "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97";
  // The process locale is switched twice, once for each text, and in a child so that the switch
  // does not reach other tests.
  std::string result = inChild([text] {
    loc::setProcessLocaleFrom(listOf({"de_AT"}));
    plat::DString narrow;
    narrow.append(text);
    // With a limit of 20, the two words and their space take 6 + 1 + 6 = 13 columns in Latin-1 and
    // fit on one line; in UTF-8 they take 12 + 1 + 12 = 25 and must be broken.
    narrow.wordWrapInLocale(20, 0);
    loc::setProcessLocaleFrom(listOf({"de_DE"}));
    plat::DString wide;
    wide.append(text);
    wide.wordWrapInLocale(20, 0);
    // Each digit is a number of lines: "12" means that the Latin-1 text stayed whole and the UTF-8
    // text was split.
    return std::string(std::strchr(narrow.get(), '\n') ? "2" : "1") +
           (std::strchr(wide.get(), '\n') ? "2" : "1");
  });
  EXPECT_EQ(result, "12");
}

}  // namespace
