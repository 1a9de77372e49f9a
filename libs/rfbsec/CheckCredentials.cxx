/*
 * Runs the verifier on one set of credentials and sorts the outcome three ways: a session, null
 * for a refusal, or an exception for everything else. Details of unexpected errors go to the log
 * only.
 */
#include "libs/rfbsec/CheckCredentials.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/RfbsecMessages.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace rfbsec {

namespace {

rfb::rfbMessages rfbRegistrar;
rfbsecMessages registrar;

const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

}  // namespace

rfb::SSession* checkCredentials(plat::LogWriter& log, UserPasswdVerifier* verifier,
                                rfb::SConnection* conn, const char* user,
                                const char* password)
{
  rfb::SSession* session;
  try {
    // A null or empty user name passes even when the verifier asks for none.
    if (!verifier->usernameRequired(conn) && user && *user)
      throw rfb::ConnClose(tr("rfbsec_none_unexpected_user"), "UnexpectedUser", 3);
    session = verifier->verify(conn, user, password);
  } catch (rfb::ConnClose&) {
    // Rethrown unchanged, so its own text and reason survive instead of becoming the generic
    // failure.
    throw;
  } catch (plat::Exception& e) {
    // The client learns only that something went wrong; the log says what.
    if (e.type[0])
      log.error("Auth error: [%s] %s", e.type, e.text);
    else
      log.error("Auth error: %s", e.text);
    throw rfb::AuthFailure(tr("rfb_error_auth_error"));
  }
  // A refusal is not thrown here; credentialsRefused builds the exception for it.
  if (!session)
    log.info("Failed authentication attempt for user \"%s\"", user ? user : "");
  return session;
}

rfb::AuthFailure credentialsRefused()
{
  return rfb::AuthFailure(tr("rfbsec_bad_userpasswd"));
}

}  // namespace rfbsec
