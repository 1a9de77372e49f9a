/*
 * Looks up server message texts by key in the shared Localize catalogue and checks what comes back
 * in four languages, including a key that has no English text. Another test registers the texts a
 * second time and expects the stored entry to stay as it was. LocaleParam sets the language for
 * its scope.
 */
#include "libs/svr/SvrMessages.h"

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "tests/support/LocaleParam.h"

namespace {

using testsupport::LocaleParam;

const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

}  // namespace

TEST(SvrMessagesTest, TextsInEachLanguage)
{
  struct Case {
    const char* locale;
    const char* text;
  } cases[] = {
      {"en", "Too many security failures"},
      {"de", "Zu viele Sicherheitsfehler"},
      {"es", "Demasiados fallos de seguridad"},
      {"fr", "Problèmes de sécurité trop nombreux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    LocaleParam locale(c.locale);
    EXPECT_STREQ(tr("svr_auth_too_many_failures"), c.text);
  }
}

TEST(SvrMessagesTest, CatalogueShape)
{
  loc::Localize& cat = loc::Localize::instance();
  // Slot i counts for langs[i], so English is slot 3. It is expected to hold 93 keys against 94,
  // and the two finds at the end name a key that German has and English lacks.
  int perLanguage[4] = {0, 0, 0, 0};
  const char* langs[4] = {"de", "es", "fr", "en"};
  for (int i = 0; i < 4; i++) {
    auto it = cat.catalogue.find(langs[i]);
    ASSERT_NE(it, cat.catalogue.end());
    for (const auto& entry : it->second) {
      if (plat::strStartsWith(entry.first.text, "svr_"))
        perLanguage[i]++;
    }
  }
  EXPECT_EQ(perLanguage[0], 94);
  EXPECT_EQ(perLanguage[1], 94);
  EXPECT_EQ(perLanguage[2], 94);
  EXPECT_EQ(perLanguage[3], 93);
  EXPECT_EQ(cat.find("en", "svr_param_sdesktopx11_damagerecoverydelay"), nullptr);
  EXPECT_NE(cat.find("de", "svr_param_sdesktopx11_damagerecoverydelay"), nullptr);
}

TEST(SvrMessagesTest, MissingEnglishTextFallsBackToTheKey)
{
  LocaleParam locale("en");
  EXPECT_STREQ(tr("svr_param_sdesktopx11_damagerecoverydelay"),
               "svr_param_sdesktopx11_damagerecoverydelay");
}

TEST(SvrMessagesTest, LaterRegistrarsChangeNothing)
{
  int before = svr::svrMessages::count;
  EXPECT_GE(before, 1);
  loc::Translation* t = loc::Localize::instance().find("en", "svr_anonymous_session");
  ASSERT_NE(t, nullptr);
  // The last check compares this pointer and not the characters, so even an equal text stored
  // elsewhere would fail it.
  const char* text = t->str;
  svr::svrMessages again;
  EXPECT_EQ(svr::svrMessages::count, before + 1);
  EXPECT_EQ(loc::Localize::instance().find("en", "svr_anonymous_session")->str, text);
}
