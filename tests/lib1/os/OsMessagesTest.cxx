/*
 * Looks up message texts of the os unit in English, German, Spanish and French, and formats one
 * title that must keep a placeholder. Lookups share the process-wide Localize instance, so the
 * helper sets the locale and reloads before each translation.
 */
#include "lib1/os/OsMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/loc/Format.h"
#include "lib1/loc/Localize.h"
#include "lib1/plat/StringParameter.h"

namespace {

std::string inLocale(const char* locale, const char* key, bool raw)
{
  loc::Localize::localeParam().setFromString(locale, 0);
  loc::Localize::instance().reload();
  return loc::translate(key, __FILE__, __LINE__, raw);
}

TEST(OsMessagesTest, RegisteredOnceInFourLanguages)
{
  int before = os::osMessages::count;
  EXPECT_GE(before, 1);
  {
    // The count is read after this scope ends: another instance adds exactly one, and its
    // destruction takes nothing back.
    os::osMessages again;
  }
  EXPECT_EQ(os::osMessages::count, before + 1);

  EXPECT_EQ(inLocale("en", "os_websocket_connection_type", false), "Direct WebSocket");
  EXPECT_EQ(inLocale("de", "os_flashsocket_connection_type", false), "Direktes FlashSocket");
  EXPECT_EQ(inLocale("es", "os_websocket_connection_type", false), "WebSocket directo");
  EXPECT_EQ(inLocale("fr", "os_flashsocket_connection_type", false), "Socket Flash direct");
  for (const char* locale : {"de", "es", "fr", "en"}) {
    loc::Translation* t = loc::Localize::instance().find(locale, "os_paramsyslogfacitily");
    ASSERT_NE(t, nullptr) << locale;
  }
}

TEST(OsMessagesTest, ElevationTitleLeavesAPlaceholder)
{
  plat::String title;
  loc::FormatArg arg("Rido");
  // With "Rido" as the single argument, a literal %s must survive in the result for a later
  // substitution.
  loc::format(title, inLocale("de", "os_unixelevation_title", true).c_str(), &arg);
  EXPECT_STREQ(title.get(), "Rido - %s-Kennwort erforderlich");
}

}  // namespace
