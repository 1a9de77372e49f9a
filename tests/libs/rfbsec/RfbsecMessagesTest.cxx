/*
 * Checks the texts that the rfbsec messages put into the shared localisation catalogue. Some tests
 * look keys up through translate under a chosen locale, while others read the catalogue directly
 * to count keys or compare stored pointers. The catalogue and the registrar's count are state of
 * the whole process, so the last test measures against the count it finds instead of a fixed
 * number.
 */
#include "libs/rfbsec/RfbsecMessages.h"

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/plat/String.h"
#include "tests/support/LocaleParam.h"

namespace {

// The file and line passed on are those of this helper, not of the test that called it.
const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

}  // namespace

TEST(RfbsecMessagesTest, RefusalTextsInEachLanguage)
{
  struct Case {
    const char* locale;
    const char* refused;
    const char* unexpected;
  } cases[] = {
      {"en", "Either the username was not recognised, or the password was incorrect",
       "Unexpected username provided"},
      {"de", "Entweder wurde der Benutzername nicht erkannt oder das Kennwort war falsch",
       "Unerwarteter Benutzername angegeben"},
      {"es", "El nombre de usuario no se ha reconocido o la contraseña es incorrecta",
       "Se ha proporcionado un nombre de usuario inesperado"},
      {"fr", "Nom d'utilisateur non reconnu ou mot de passe incorrect",
       "Nom d'utilisateur inattendu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // A named local, so that it lasts until the end of the iteration; a temporary would be
    // destroyed before the lookups.
    testsupport::LocaleParam locale(c.locale);
    EXPECT_STREQ(tr("rfbsec_bad_userpasswd"), c.refused);
    EXPECT_STREQ(tr("rfbsec_none_unexpected_user"), c.unexpected);
  }
}

TEST(RfbsecMessagesTest, EveryKeyInEveryLanguage)
{
  loc::Localize& cat = loc::Localize::instance();
  for (const char* lang : {"de", "es", "fr", "en"}) {
    SCOPED_TRACE(lang);
    auto it = cat.catalogue.find(lang);
    // ASSERT leaves the test here, because the loop below would dereference the end iterator.
    ASSERT_NE(it, cat.catalogue.end());
    int n = 0;
    for (const auto& entry : it->second) {
      if (plat::strStartsWith(entry.first.text, "rfbsec_"))
        n++;
    }
    // Adding or removing an rfbsec_ key means changing this number, and a key left out of one
    // language fails for that language.
    EXPECT_EQ(n, 5);
  }
  testsupport::LocaleParam locale("fr");
  EXPECT_STREQ(tr("rfbsec_param_csecuritys3"),
               "Secret partagé et identifiant de session à utiliser pour l'authentification "
               "auprès de Qel Server");
  EXPECT_STREQ(tr("rfbsec_param_ssecurityticket"),
               "Clé publique de l'autorité émettrice du ticket.");
}

TEST(RfbsecMessagesTest, LaterRegistrarsOnlyCount)
{
  int before = rfbsec::rfbsecMessages::count;
  EXPECT_GE(before, 1);
  const char* text = loc::Localize::instance().find("de", "rfbsec_param_csecurityticket")->str;
  rfbsec::rfbsecMessages again;
  EXPECT_EQ(rfbsec::rfbsecMessages::count, before + 1);
  // This compares addresses, not characters: a further registrar must leave the stored text in
  // place, not replace it with an equal one.
  EXPECT_EQ(loc::Localize::instance().find("de", "rfbsec_param_csecurityticket")->str, text);
  EXPECT_STREQ(text, "Ticket zur Authentifizierung bei Qel Server");
}
