/*
 * Checks how a LocaleSetter changes the language and the C library locale of its own thread for as
 * long as it lives, and how nested setters inherit and restore. Results are gathered into one
 * string, so a single comparison covers the whole sequence. Cases that change the process locale
 * through the library's functions run in a child process.
 */
#include "lib1/loc/LocaleSetter.h"

#include <langinfo.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lib1/loc/Locale.h"
#include "lib1/loc/Localize.h"
#include "lib1/loc/TransMap.h"
#include "tests/lib1/loc/support/LocTest.h"
#include "tests/support/InChild.h"

namespace {

using loc::LocaleSetter;

// Takes over a text allocated with new[]: copies it, frees it and shows null as "(null)".
std::string owned(char* text)
{
  std::string s = text ? text : "(null)";
  delete[] text;
  return s;
}

TEST(LocaleSetter, ChoosesLanguageAndOsLocaleForItsThread)
{
  std::string result = testsupport::inChild([] {
    loc::Localize::instance().setLocales({plat::String("en_US")}, &loc::TransMap::process());
    std::string out = loc::translate("plat_usage_label", __FILE__, __LINE__, false);
    std::string outsideCodeset = nl_langinfo(CODESET);
    {
      LocaleSetter de("de");
      out += std::string("|") + loc::translate("plat_usage_label", __FILE__, __LINE__, false);
      out += std::string("|") + de.info.name.get() + "|" + nl_langinfo(CODESET);
      std::string other;
      // Runs while de is alive, yet sees the process language and the plain C codeset, which shows
      // that the setter does not reach other threads.
      std::thread t([&other] {
        other = loc::translate("plat_usage_label", __FILE__, __LINE__, false);
        other += std::string("|") + nl_langinfo(CODESET);
      });
      t.join();
      out += "|other:" + other;
      {
        // Once this inner setter ends, the codeset must go from ISO-8859-1 back to the UTF-8 of
        // de, not to the outermost state.
        LocaleSetter latin("de_AT");
        out += std::string("|") + latin.info.name.get() + "|" + nl_langinfo(CODESET);
      }
      out += std::string("|") + nl_langinfo(CODESET);
    }
    out += std::string("|") + loc::translate("plat_usage_label", __FILE__, __LINE__, false);
    out += std::string("|") + (outsideCodeset == nl_langinfo(CODESET) ? "restored" : "changed");
    return out;
  });
  EXPECT_EQ(result,
            "Usage:|Nutzung:|de_DE.UTF-8|UTF-8|other:Usage:|ANSI_X3.4-1968"
            "|de_AT.ISO-8859-1|ISO-8859-1|UTF-8|Usage:|restored");
}

TEST(LocaleSetter, WithoutALocaleItInherits)
{
  std::string result = testsupport::inChild([] {
    loc::setProcessLocaleFrom({plat::String("es_ES")});
    std::string out;
    {
      LocaleSetter plain(nullptr);
      out += plain.info.name.get();
      out += plain.transMap ? "+map" : "";
      LocaleSetter empty("");
      out += std::string(",") + empty.info.name.get();
    }
    {
      LocaleSetter fr("fr");
      // Inherits from the enclosing fr setter, not from the process locale es_ES.
      LocaleSetter inner(nullptr);
      out += std::string(",") + inner.info.name.get();
      out += std::string(",") + owned(loc::currentLocaleText());
      out += std::string(",") + loc::currentLocaleInfo().name.get();
    }
    // With no setter left the thread reports C, although the setters without a locale took es_ES
    // from the process.
    out += std::string(",") + loc::currentLocaleInfo().name.get();
    return out;
  });
  EXPECT_EQ(result, "es_ES.UTF-8,es_ES.UTF-8,fr_FR.UTF-8,fr,fr_FR.UTF-8,C");
}

TEST(LocaleSetter, ProbesIgnoreTheThreadsOwnLocale)
{
  LocaleSetter de("de");
  ASSERT_STREQ(nl_langinfo(CODESET), "UTF-8");
  // The codeset is that of the probed locale, not of the UTF-8 locale the
  // thread runs under.
  plat::String language, modifier;
  EXPECT_EQ(loc::charsetOfLocale("de_AT.ISO-8859-1", language, modifier), loc::LocaleInfo::Latin1);
  EXPECT_EQ(loc::charsetOfLocale("C", language, modifier), loc::LocaleInfo::Ascii);
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
}

TEST(LocaleSetter, CurrentLocaleTextWithoutASetter)
{
  loc::Localize& cat = loc::Localize::instance();
  // Without a setter the text is this list joined with colons; inside one it is the setter's own
  // argument, unresolved.
  cat.locales = {plat::String("de_DE"), plat::String("en_US")};
  EXPECT_EQ(owned(loc::currentLocaleText()), "de_DE:en_US");
  {
    LocaleSetter s("es:fr_CA");
    EXPECT_EQ(owned(loc::currentLocaleText()), "es:fr_CA");
  }
}

TEST(LocaleSetter, ReportsSettingAndRestoring)
{
  // Outlives the setter below, so that the message from its destructor is recorded too.
  loctest::LogCapture capture(100);
  {
    LocaleSetter s("de");
  }
  std::vector<std::string> texts = loctest::recorder().texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "setting locale de");
  EXPECT_EQ(texts.back(), "restoring locale");
}

TEST(LocaleSetterDeathTest, DestroyedOutOfOrder)
{
  // Setters of a thread must end in reverse order of creation. Heap objects allow the outer one to
  // go first, while thrInst still points to inner. The expected text includes the assertion's
  // position in its source, so moving it there changes this string.
  EXPECT_DEATH(
      {
        LocaleSetter* outer = new LocaleSetter(nullptr);
        LocaleSetter* inner = new LocaleSetter(nullptr);
        (void)inner;
        delete outer;
      },
      "Assertion 'thrInst == this' failed at lib1/loc/LocaleSetter:44");
}

}  // namespace
