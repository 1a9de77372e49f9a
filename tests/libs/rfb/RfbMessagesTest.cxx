/*
 * Checks the translated message texts: lookup under a given locale with fallback to English, the
 * same number of keys in each of four languages, and the effect of creating the registrar again.
 * The lookups go through the process-wide catalogue, filled before the tests run, so a LocaleParam
 * sets the language for one scope.
 */
#include "libs/rfb/RfbMessages.h"

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/plat/String.h"
#include "tests/support/LocaleParam.h"

namespace {

using testsupport::LocaleParam;

const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

}  // namespace

TEST(RfbMessagesTest, KeepAliveTextInEachLanguage)
{
  struct Case {
    const char* locale;
    const char* text;
  } cases[] = {
      {"en", "Timed out waiting for response to \"keep alive\" message"},
      {"de", "Zeitüberschreitung beim Warten auf Antwort auf Keep-Alive-Nachricht"},
      {"es", "Se ha superado el tiempo de espera de la respuesta al mensaje de "
             "\"mantenimiento de conexión\""},
      {"fr", "Le délai d'attente du message \"keep alive\" a expiré"},
      // A language without texts of its own falls back to English.
      {"nl", "Timed out waiting for response to \"keep alive\" message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    LocaleParam locale(c.locale);
    EXPECT_STREQ(tr("rfb_connection_no_keep_alive_response"), c.text);
  }
}

TEST(RfbMessagesTest, EveryKeyInEveryLanguage)
{
  loc::Localize& cat = loc::Localize::instance();
  const char* langs[4] = {"de", "es", "fr", "en"};
  for (const char* lang : langs) {
    SCOPED_TRACE(lang);
    auto it = cat.catalogue.find(lang);
    ASSERT_NE(it, cat.catalogue.end());
    int n = 0;
    for (const auto& entry : it->second) {
      // The catalogue is shared with other parts of the program, so just the keys with this prefix
      // are counted.
      if (plat::strStartsWith(entry.first.text, "rfb_"))
        n++;
    }
    EXPECT_EQ(n, 16);
    EXPECT_NE(cat.find(lang, "rfb_cprotov5_no_ciphers"), nullptr);
  }
  // The two spaces after a full stop are part of the texts.
  LocaleParam locale("en");
  EXPECT_STREQ(tr("rfb_error_auth_error"),
               "An authentication error occurred.  See the Qel Server error log for details.");
}

TEST(RfbMessagesTest, LaterRegistrarsChangeNothing)
{
  // At least one registrar must already exist, or the lookups would find no texts.
  int before = rfb::rfbMessages::count;
  EXPECT_GE(before, 1);
  loc::Translation* t = loc::Localize::instance().find("fr", "rfb_error_access_denied");
  ASSERT_NE(t, nullptr);
  const char* text = t->str;
  rfb::rfbMessages again;
  EXPECT_EQ(rfb::rfbMessages::count, before + 1);
  // Compares the pointers, not the characters: another registrar must leave the stored string
  // itself in place, even if its own text is equal.
  EXPECT_EQ(loc::Localize::instance().find("fr", "rfb_error_access_denied")->str, text);
}
