// The single sign-on texts of the translation catalogue (key prefix "sso_").

#ifndef LIBS_SSO_SSOMESSAGES_H
#define LIBS_SSO_SSOMESSAGES_H

namespace sso {

// Registers the texts in "de", "es", "fr" and "en" on its first call; every
// later call returns at once. Start-up calls it before it defines the
// parameters whose descriptions are among these keys.
void ssoMessages();

}  // namespace sso

#endif
