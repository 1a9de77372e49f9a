/*
 * Exercises the message catalogue from the registration of built-in texts, through stores and .po
 * files, to the lookups that choose a language and plural form. The tests share one process-wide
 * catalogue and one index, and stored entries stay, so they use made-up locales such as "tt" and
 * keys starting with "lz_". Reading an entry with find goes straight to the catalogue, while
 * translate goes through the index; tests that store a text by hand call setLocales before
 * translating it. Startup from the environment is checked in probe processes.
 */
#include "lib1/loc/Localize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib1/loc/LocMessages.h"
#include "lib1/loc/Locale.h"
#include "lib1/loc/TransMap.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/PlatMessages.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/plat/Utf8.h"
#include "tests/lib1/loc/support/LocTest.h"
#include "tests/support/Files.h"
#include "tests/support/LocaleParam.h"
#include "tests/support/TempDir.h"

namespace {

using loc::Localize;
using loctest::LogCapture;
using loctest::recorder;
using testsupport::TempDir;
using testsupport::writeFile;

// Copies the names into standard strings so that whole lists can be compared. No entry may hold
// null, as std::string cannot be built from it.
std::vector<std::string> names(const std::vector<plat::String>& list)
{
  std::vector<std::string> out;
  for (const plat::String& s : list)
    out.push_back(s.get());
  return out;
}

// The catalogue follows Locale from the first use on.
const char* followed(const char* value)
{
  // The initialiser of a static runs once, on the first call, and the comma expression turns the
  // call into a value to store.
  static bool done = (Localize::instance().initialise({}), true);
  (void)done;
  return value;
}

// Sets Locale for the test, which the catalogue follows.
class LocaleParam : public testsupport::LocaleParam {
public:
  // followed() is evaluated as an argument of the base constructor, so the catalogue is
  // initialised before the base receives the value. With the order reversed, the first change of
  // Locale could go unnoticed.
  explicit LocaleParam(const char* value) : testsupport::LocaleParam(followed(value)) {}
};

// Counts stored keys, so the plural forms of one text count separately. A locale without any
// entries gives 0.
int keysWithPrefix(const char* locale, const char* prefix)
{
  int n = 0;
  // Uses find and not the index operator, which would add an empty locale to the shared catalogue
  // just by asking.
  auto it = Localize::instance().catalogue.find(locale);
  if (it == Localize::instance().catalogue.end())
    return 0;
  for (const auto& entry : it->second) {
    if (std::strncmp(entry.first.text, prefix, std::strlen(prefix)) == 0)
      n++;
  }
  return n;
}

// Constructing a further registrar raises the count but must not store the texts again. The
// pointer and the state of one entry serve as evidence.
TEST(Localize, RegistrarsRegisterOnce)
{
  // The catalogue's unit and the registrar's own unit each hold one.
  EXPECT_EQ(loc::locMessages::count, 2);
  // Only a lower bound, because the number depends on how many units linked into the test program
  // hold such an object.
  EXPECT_GE(plat::platMessages::count, 1);

  Localize& cat = Localize::instance();
  const char* before = cat.find("de", "loc_time_tomorrow")->str;
  // Indexing and translating moves the entry to TR_RAW. Storing it again would put it back to
  // TR_UNSET, so the state check at the end can tell the difference.
  cat.setLocales({plat::String("de")}, &loc::TransMap::process());
  EXPECT_STREQ(loc::translate("loc_time_tomorrow", __FILE__, __LINE__, true), "morgen");
  loc::locMessages another;
  EXPECT_EQ(loc::locMessages::count, 3);
  // Nothing was stored again: the entry keeps its text and its use.
  EXPECT_EQ(cat.find("de", "loc_time_tomorrow")->str, before);
  EXPECT_EQ(cat.find("de", "loc_time_tomorrow")->state, loc::Translation::TR_RAW);
}

TEST(Localize, RegisterTextsAddsATableOnTheFirstCallOnly)
{
  // Static because the catalogue keeps pointers to these texts, which must outlive the test. The
  // first two rows share a key to show that locales are kept apart.
  static const Localize::Text table[] = {
      {"tt", "lz_table_one", "eins"},
      {"tu", "lz_table_one", "un"},
      {"tt", "lz_table_two", "zwei"},
  };
  // The counter belongs to the caller and starts at zero; registerTexts stores the table on the
  // call that finds it so, and raises it on each call.
  int calls = 0;
  Localize::registerTexts(calls, table);
  EXPECT_EQ(calls, 1);
  Localize& cat = Localize::instance();
  for (const Localize::Text& t : table) {
    loc::Translation* entry = cat.find(t.locale, t.key);
    ASSERT_NE(entry, nullptr) << t.locale << " " << t.key;
    // Held by pointer, as every built-in text is.
    EXPECT_EQ(entry->str, t.text);
    EXPECT_FALSE(entry->owned);
  }

  // A later call only counts: a text replaced since then stays replaced.
  static const char replaced[] = "drei";
  // Swaps the text behind the table's back. If a later call stored the table again, the last check
  // would find "zwei" and not this array.
  cat.store("tt", "lz_table_two", replaced, false);
  Localize::registerTexts(calls, table);
  Localize::registerTexts(calls, table);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cat.find("tt", "lz_table_two")->str, replaced);
}

// The totals are exact, so adding or removing a built-in text means changing them here, and the
// four languages have to stay in step.
TEST(Localize, BuiltInCatalogues)
{
  for (const char* lang : {"de", "es", "fr", "en"}) {
    EXPECT_EQ(keysWithPrefix(lang, "loc_"), 28) << lang;
    EXPECT_EQ(keysWithPrefix(lang, "plat_"), 19) << lang;
    Localize& cat = Localize::instance();
    // find returns null for an unknown key, so the test has to stop here before the text is read.
    ASSERT_NE(cat.find(lang, "loc_timezone_separator"), nullptr) << lang;
    EXPECT_STREQ(cat.find(lang, "loc_timezone_separator")->str, "%1$S %2$S");
    ASSERT_NE(cat.find(lang, "loc_timedate_separator"), nullptr) << lang;
    EXPECT_STREQ(cat.find(lang, "loc_timedate_separator")->str, "%1$S, %2$S");
  }
  const char* usage = Localize::instance().find("de", "plat_configuration_param_usage")->str;
  EXPECT_TRUE(plat::isValidUtf8(usage));
  // The bytes are the low and high German quotation marks in UTF-8, which shows that the text was
  // not stored in another encoding.
  EXPECT_NE(std::strstr(usage, "\xe2\x80\x9e-<param>\xe2\x80\x9c"), nullptr);
  // Counted texts exist only in the forms their language's rule names.
  EXPECT_NE(Localize::instance().find("fr", "loc_period_second_zerosing"), nullptr);
  EXPECT_EQ(Localize::instance().find("fr", "loc_period_second_sing"), nullptr);
  // The day text is used for counts from 2 up, as in the lookup with range 2 to 100 further down.
  // In English such a range needs only the "zeromany" form, so no singular is stored.
  EXPECT_EQ(Localize::instance().find("en", "loc_period_day_sing"), nullptr);
  EXPECT_STREQ(Localize::instance().find("en", "loc_period_day_zeromany")->str, "%D days");
}

// A second store replaces the text and also resets the state, so that nothing prepared from the
// old text is used for the new one.
TEST(Localize, StoringTwiceKeepsTheSecondText)
{
  Localize& cat = Localize::instance();
  cat.store("tt", "lz_twice", "one", false);
  cat.setLocales({plat::String("tt")}, &loc::TransMap::process());
  // Moves the entry out of its initial state. Without this lookup the TR_UNSET check at the end
  // would pass even if storing reset nothing.
  loc::translate("lz_twice", __FILE__, __LINE__, true);
  // Static because the entry refers to this array directly, as the pointer comparison and the
  // unset owned flag confirm.
  static const char second[] = "two";
  cat.addTranslation("tt", "lz_twice", second);
  loc::Translation* t = cat.find("tt", "lz_twice");
  EXPECT_EQ(t->str, second);
  EXPECT_FALSE(t->owned);
  EXPECT_EQ(t->state, loc::Translation::TR_UNSET);
}

// A built-in text with bad UTF-8 stops the program, unlike one from a file, which is repaired. The
// expected message contains a source position, so it has to be updated when the assertion moves.
// The parentheses are escaped because the pattern is a regular expression.
TEST(LocalizeDeathTest, BadUtf8InABuiltInText)
{
  EXPECT_DEATH(
      Localize::instance().addTranslation("tt", "lz_bad", "caf\xe9"),
      "Assertion 'isValidUtf8\\(str\\)' failed at lib1/loc/Localize:86: Bad UTF-8 in lz_bad");
}

// Only the broken byte is replaced, by U+FFFD (EF BF BD), and the " ok" after it survives. The
// error names key, file and locale.
TEST(Localize, BadUtf8FromAFileIsRepaired)
{
  LogCapture capture;
  Localize::instance().addFileTranslation("tt", "lz_file", "caf\xe9 ok", "x.po");
  EXPECT_STREQ(Localize::instance().find("tt", "lz_file")->str, "caf\xef\xbf\xbd ok");
  EXPECT_EQ(recorder().errors(),
            std::vector<std::string>{"Bad UTF-8 in lz_file from x.po for 'tt' locale"});
}

TEST(Localize, MissingKeysAreReportedAndAnsweredWithTheKey)
{
  LogCapture capture;
  const char* key = "lz_no_such_key";
  // This compares pointers: the caller gets back the very key it passed in, not a copy.
  EXPECT_EQ(loc::translate(key, "f", 7, false), key);
  // With a null file name the message leaves out the position, line number included.
  EXPECT_EQ(loc::translate(key, nullptr, 7, true), key);
  // The plural message shows the key as the caller gave it, without a plural suffix.
  EXPECT_EQ(loc::translatePlural(key, 1, 0, 9, "g", 3), key);
  EXPECT_EQ(recorder().errors(), (std::vector<std::string>{
                                     "Missing translation for \"lz_no_such_key\" (f:7)",
                                     "Missing translation for \"lz_no_such_key\"",
                                     "Missing plural translation for \"lz_no_such_key\" (g:3)",
                                 }));
}

// "fr" is completed to fr_FR and English is added as the last resort. The catalogue keeps this
// short list, while the index holds the expanded one with the bare languages, under which the
// built-in texts are stored.
TEST(Localize, LocaleParameterChoosesTheLanguage)
{
  LocaleParam fr("fr");
  Localize& cat = Localize::instance();
  EXPECT_EQ(names(cat.locales), (std::vector<std::string>{"fr_FR", "en_US"}));
  EXPECT_EQ(names(loc::TransMap::process().locales),
            (std::vector<std::string>{"fr_FR", "fr", "en_US", "en"}));
  // The caller owns the returned array and must release it with delete[].
  char* text = cat.localeListText();
  EXPECT_STREQ(text, "fr_FR:en_US");
  delete[] text;
  EXPECT_STREQ(loc::translate("plat_usage_label", __FILE__, __LINE__, false), "Syntaxe :");
  EXPECT_STREQ(loc::translate("loc_param_locale", __FILE__, __LINE__, false),
               cat.find("fr", "loc_param_locale")->str);
  // The process OS locale follows the list.
  EXPECT_STREQ(loc::processLocale().name.get(), "fr_FR.UTF-8");
  EXPECT_EQ(loc::processLocale().charset, loc::LocaleInfo::Utf8);
  // Parameters describe themselves in the same language.
  EXPECT_STREQ(Localize::localeParam().getDescription(), cat.find("fr", "loc_param_locale")->str);

  // A key that a preferred locale lacks falls through to the next one.
  cat.store("en", "lz_only_english", "english", false);
  // Setting the same locales again rebuilds the index, so that it takes in the text stored just
  // before.
  cat.setLocales(cat.locales, &loc::TransMap::process());
  EXPECT_STREQ(loc::translate("lz_only_english", __FILE__, __LINE__, true), "english");
}

// The arguments after the key are the count and the lowest and highest count possible. German uses
// the singular for 1 only, French for 0 and 1, hence "seconde" for both.
TEST(Localize, PluralLookups)
{
  {
    LocaleParam de("de_DE:de");
    EXPECT_STREQ(loc::translatePlural("loc_bytesize_unit", 1, 0, 1023, __FILE__, __LINE__),
                 "%D Byte");
    EXPECT_STREQ(loc::translatePlural("loc_bytesize_unit", 2, 0, 1023, __FILE__, __LINE__),
                 "%D Bytes");
    EXPECT_STREQ(loc::translatePlural("loc_period_day", 3, 2, 100, __FILE__, __LINE__), "%D Tage");
  }
  {
    LocaleParam fr("fr_FR:fr");
    EXPECT_STREQ(loc::translatePlural("loc_period_second", 1, 0, 59, __FILE__, __LINE__),
                 "%D seconde");
    EXPECT_STREQ(loc::translatePlural("loc_period_second", 0, 0, 59, __FILE__, __LINE__),
                 "%D seconde");
    EXPECT_STREQ(loc::translatePlural("loc_period_second", 5, 0, 59, __FILE__, __LINE__),
                 "%D secondes");
  }
}

TEST(Localize, UpdatingAnIndexIsLogged)
{
  LogCapture capture(100);
  // One name expands to four index entries, logged in order of preference: the name, its bare
  // language, then the two English ones.
  Localize::instance().setLocales({plat::String("tt_TT")}, &loc::TransMap::process());
  EXPECT_EQ(recorder().texts(), (std::vector<std::string>{
                                    "Updating process TransMap with locales:",
                                    " tt_TT",
                                    " tt",
                                    " en_US",
                                    " en",
                                }));
}

// "lz_f1" exists only in the first directory and "lz_f2" in both, which tells merging by key apart
// from replacing a whole file.
TEST(Localize, TranslationFilesFollowTheDirectories)
{
  TempDir first;
  TempDir second;
  writeFile(first.file("strings.tt.po"),
            "msgid \"lz_f1\"\nmsgstr \"from first\"\n\nmsgid \"lz_f2\"\nmsgstr \"first two\"\n");
  writeFile(second.file("strings.tt.po"), "msgid \"lz_f2\"\nmsgstr \"second two\"\n");

  // xq comes first but has no file yet, so the load below finds nothing for it, and the later
  // steps can check that this is remembered.
  LocaleParam tt("xq:tt");
  Localize& cat = Localize::instance();
  LogCapture capture(30);
  cat.setDirectories({plat::String(first.path.c_str()), plat::String(second.path.c_str())});
  std::vector<std::string> loaded;
  for (const std::string& t : recorder().texts()) {
    // "Loaded string" has 13 characters. The filter drops other messages logged on the way, such
    // as those about the index.
    if (t.compare(0, 13, "Loaded string") == 0)
      loaded.push_back(t);
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{
                        "Loaded strings from " + first.file("strings.tt.po"),
                        "Loaded strings from " + second.file("strings.tt.po"),
                    }));
  EXPECT_STREQ(loc::translate("lz_f1", __FILE__, __LINE__, true), "from first");
  // A later directory overrides an earlier one, key by key.
  EXPECT_STREQ(loc::translate("lz_f2", __FILE__, __LINE__, true), "second two");

  // A locale that had no file is not looked for again by a reload ...
  writeFile(first.file("strings.xq.po"), "msgid \"lz_f3\"\nmsgstr \"xq text\"\n");
  // Changing the parameter triggers a reload with xq still in the list, although its file now
  // exists.
  plat::Configuration::global().setParam("Locale", "tt:xq", 0);
  EXPECT_EQ(cat.find("xq", "lz_f3"), nullptr);
  // ... but after the directories are set again, and files already read
  // are read again.
  writeFile(first.file("strings.tt.po"), "msgid \"lz_f1\"\nmsgstr \"changed\"\n");
  // The same two directories as before: the call itself makes the catalogue forget what it had
  // looked for and read.
  cat.setDirectories({plat::String(first.path.c_str()), plat::String(second.path.c_str())});
  EXPECT_STREQ(loc::translate("lz_f3", __FILE__, __LINE__, true), "xq text");
  EXPECT_STREQ(cat.find("tt", "lz_f1")->str, "changed");

  // Detaches the catalogue from the temporary directories, so that later tests do not load from
  // them.
  cat.setDirectories({});
}

// With only LANGUAGE given the process is in the C locale, where LANGUAGE is ignored. The probe's
// answer lists the chosen locales, the index, two translated texts and the OS locale.
TEST(Localize, EnvironmentWithTheCLocaleGivesEnglish)
{
  loc::LocaleInfo c;
  ASSERT_TRUE(loc::selectLocale("C", c));
  EXPECT_EQ(loctest::runProbe({"reload"}, {"LANGUAGE=de:fr"}),
            std::string("en_US|en_US en|Usage:|default|") + c.name.get());
}

TEST(Localize, EnvironmentChoosesTheLanguageAndFilesOverrideBuiltIns)
{
  TempDir dir;
  // The file is for de_DE while the built-in texts belong to "de". As de_DE comes earlier in the
  // index, its label wins; the header entry is only there to be skipped.
  writeFile(dir.file("strings.de_DE.po"),
            "# corrections\nmsgid \"\"\nmsgstr \"Content-Type: text/plain\"\n\n"
            "msgid \"plat_usage_label\"\nmsgstr \"Aufruf:\"\n");
  EXPECT_EQ(loctest::runProbe({"reload"}, {"LANG=de_DE.UTF-8"}),
            "de_DE en_US|de_DE de en_US en|Nutzung:|Standardeinstellung|de_DE.UTF-8");
  // Only the label changes from "Nutzung:" to "Aufruf:". The second text is not in the file and
  // still comes from the built-in catalogue.
  EXPECT_EQ(loctest::runProbe({"reload", dir.path}, {"LANG=de_DE.UTF-8"}),
            "de_DE en_US|de_DE de en_US en|Aufruf:|Standardeinstellung|de_DE.UTF-8");
  // LANGUAGE sets the order of languages, so the texts are Spanish, while the OS locale stays the
  // French one from LANG.
  EXPECT_EQ(loctest::runProbe({"reload"}, {"LANG=fr_FR.UTF-8", "LANGUAGE=es:de"}),
            "es_ES de_DE en_US|es_ES es de_DE de en_US en|Uso:|predeterminado|fr_FR.UTF-8");
}

}  // namespace
