/*
 * Checks the single sign-on texts in English, German, Spanish and French, first through translated
 * lookups, then by reading the catalogue itself. Both tests work on the shared Localize instance,
 * so each calls ssoMessages() before it looks anything up.
 */
#include "libs/sso/SsoMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/plat/StringParameter.h"
#include "libs/sso/unix/GaiDirect.h"
#include "tests/support/LocaleParam.h"

namespace {

using testsupport::LocaleParam;

TEST(SsoMessagesTest, TextsInEachLanguage)
{
  sso::ssoMessages();
  // Lookups follow the parameter Locale from here on, as after start-up.
  loc::Localize::instance().initialise({});
  struct Case {
    const char* locale;
    const char* denied;
  } cases[] = {
      {"en", "Account not valid for logon"},
      {"de", "Konto ist für Anmeldung nicht gültig"},
      {"es", "Cuenta no válida para el inicio de sesión"},
      {"fr", "Compte non valide pour la connexion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    LocaleParam locale(c.locale);
    EXPECT_STREQ(loc::translate("sso_auth_login_denied", __FILE__, __LINE__, false), c.denied);
  }
  // The description is compared with its English wording, so the locale is set to English first.
  LocaleParam en("en");
  EXPECT_STREQ(sso::kerberosPrincipalName().getDescription(),
               "The 'host' service principal name as it is registered for the computer with the "
               "domain controller, for use in single sign-on authentication.");
}

TEST(SsoMessagesTest, EveryKeyInEveryLanguageOnce)
{
  // Later calls register nothing again.
  sso::ssoMessages();
  sso::ssoMessages();
  loc::Localize& cat = loc::Localize::instance();
  for (const char* lang : {"de", "es", "fr", "en"}) {
    SCOPED_TRACE(lang);
    auto it = cat.catalogue.find(lang);
    // Fatal, because the loop below dereferences the iterator.
    ASSERT_NE(it, cat.catalogue.end());
    int count = 0;
    for (const auto& entry : it->second) {
      if (plat::strStartsWith(entry.first.text, "sso_"))
        count++;
    }
    // Count and lookups complement each other: an eighth sso_ key fails here, while a renamed one
    // keeps the count at 7 but fails its lookup below. A new text needs both changed.
    EXPECT_EQ(count, 7);
    for (const char* key :
         {"sso_auth_login_denied", "sso_c_param_singlesignon", "sso_event_err_notconfigured_desc",
          "sso_event_err_notconfigured_sol", "sso_event_err_notconfigured_title",
          "sso_param_kerberosprincipalname", "sso_suimodulesinglesignon_info"}) {
      loc::Translation* t = cat.find(lang, key);
      ASSERT_NE(t, nullptr) << key;
      // Catches empty or stub texts; the size is in bytes.
      EXPECT_GT(std::string(t->str).size(), 10u) << key;
    }
  }
}

}  // namespace
