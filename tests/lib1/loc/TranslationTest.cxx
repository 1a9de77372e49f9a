/*
 * Checks that a text is used either raw or formatted, and that mixing the two ends the process.
 * The last argument of translate selects raw use when true. The first use moves the entry's state
 * from TR_UNSET to TR_RAW or TR_FORMATTED, and only storing the text again clears it in these
 * tests. Each test stores its text, makes the process index prefer "tt", and then looks the text
 * up.
 */
#include "lib1/loc/Translation.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/loc/TransMap.h"
#include "tests/lib1/loc/support/LocTest.h"

namespace {

using loc::Localize;
using loc::Translation;

// Test texts live under the locale "tt", which the process index is made to
// prefer; each test uses keys of its own.
void useTestLocale()
{
  Localize::instance().setLocales({plat::String("tt")}, &loc::TransMap::process());
}

TEST(Translation, RawHandsOutTheStoredPointer)
{
  static const char text[] = "Bad %S here";
  Localize::instance().store("tt", "tr_raw", text, false);
  useTestLocale();
  // EXPECT_EQ compares the addresses here, not the characters, so a copy with equal text would
  // fail.
  EXPECT_EQ(loc::translate("tr_raw", __FILE__, __LINE__, true), text);
  EXPECT_EQ(loc::translate("tr_raw", __FILE__, __LINE__, true), text);
  EXPECT_EQ(Localize::instance().find("tt", "tr_raw")->state, Translation::TR_RAW);
}

TEST(Translation, FormattedExpandsOnceAndKeepsThePointer)
{
  static const char text[] = "100%% sure";
  Localize::instance().store("tt", "tr_pct", text, false);
  useTestLocale();
  const char* first = loc::translate("tr_pct", __FILE__, __LINE__, false);
  EXPECT_STREQ(first, "100% sure");
  EXPECT_NE(first, text);
  // The second call must return the first result: the expanded text has a lone '%' and must not be
  // expanded again.
  EXPECT_EQ(loc::translate("tr_pct", __FILE__, __LINE__, false), first);
  Translation* t = Localize::instance().find("tt", "tr_pct");
  EXPECT_EQ(t->state, Translation::TR_FORMATTED);
  // The text was stored as not owned, but expansion replaced it with a new buffer that the entry
  // owns.
  EXPECT_TRUE(t->owned);

  // A text without '%' is handed out as it is.
  static const char plain[] = "no percent";
  Localize::instance().store("tt", "tr_plain", plain, false);
  useTestLocale();
  EXPECT_EQ(loc::translate("tr_plain", __FILE__, __LINE__, false), plain);
}

TEST(Translation, FormattedTextWithPlaceholderIsShownAndLogged)
{
  Localize::instance().store("tt", "tr_ph", "Value %S", false);
  useTestLocale();
  // The capture must exist before the lookup, because the error is logged during that call.
  loctest::LogCapture capture;
  EXPECT_STREQ(loc::translate("tr_ph", __FILE__, __LINE__, false), "Value %%S");
  EXPECT_EQ(loctest::recorder().errors(),
            std::vector<std::string>{"Bad loc string for args - Value %S"});
}

TEST(TranslationDeathTest, FormattedThenRaw)
{
  Localize::instance().store("tt", "tr_mix1", "50%% off", false);
  useTestLocale();
  EXPECT_STREQ(loc::translate("tr_mix1", __FILE__, __LINE__, false), "50% off");
  // The state is already TR_FORMATTED, so the assertion compares raw, which is true, with a false
  // state test and fails.
  EXPECT_DEATH(loc::translate("tr_mix1", __FILE__, __LINE__, true),
               "Assertion '\\(raw == \\(state == TR_RAW\\)\\)' failed at lib1/loc/Translation:19: "
               "Can't use same string as both raw and formatted - tr_mix1");
}

TEST(TranslationDeathTest, RawThenFormatted)
{
  Localize::instance().store("tt", "tr_mix2", "plain words", false);
  useTestLocale();
  loc::translate("tr_mix2", __FILE__, __LINE__, true);
  // The rule holds even for a text without '%', where both uses would give the same characters.
  EXPECT_DEATH(loc::translate("tr_mix2", __FILE__, __LINE__, false),
               "Can't use same string as both raw and formatted - tr_mix2");
}

TEST(Translation, StoringAgainResetsTheUse)
{
  Localize::instance().store("tt", "tr_again", "first", false);
  useTestLocale();
  loc::translate("tr_again", __FILE__, __LINE__, true);
  // Storing under the same key replaces the text and resets the state. The index is not rebuilt
  // afterwards, so the last lookup also shows that the existing one reaches the new text.
  Localize::instance().store("tt", "tr_again", "second", true);
  Translation* t = Localize::instance().find("tt", "tr_again");
  EXPECT_EQ(t->state, Translation::TR_UNSET);
  EXPECT_TRUE(t->owned);
  // Now it may be used formatted.
  EXPECT_STREQ(loc::translate("tr_again", __FILE__, __LINE__, false), "second");
}

}  // namespace
