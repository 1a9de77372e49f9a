/*
 * Holds the security library's texts in four languages and passes them to the localisation code
 * whenever a registrar is constructed. The static registrar below does so during static
 * initialisation, so no explicit call is needed. Registrars in other units run the same
 * constructor, with the same table and the same shared count. Each language has the same five
 * keys, so a new text takes four rows, one per language, each at its place in the key order.
 */
#include "libs/rfbsec/RfbsecMessages.h"

#include "lib1/loc/Localize.h"

namespace rfbsec {

namespace {

// Languages in the order de, es, fr, en; each language's keys in ascending
// byte order. The three "param" texts describe parameters of other
// components that share this catalogue.
const loc::Localize::Text texts[] = {
    {"de", "rfbsec_bad_userpasswd",
     "Entweder wurde der Benutzername nicht erkannt oder das Kennwort war falsch"},
    {"de", "rfbsec_none_unexpected_user",
     "Unerwarteter Benutzername angegeben"},
    {"de", "rfbsec_param_csecuritys3",
     "Gemeinsamer geheimer Schlüssel und Sitzungs-ID für Authentifizierung bei Qel Server"},
    {"de", "rfbsec_param_csecurityticket",
     "Ticket zur Authentifizierung bei Qel Server"},
    {"de", "rfbsec_param_ssecurityticket",
     "Öffentlicher Schlüssel der ticketausgebenden Autorität."},
    {"es", "rfbsec_bad_userpasswd",
     "El nombre de usuario no se ha reconocido o la contraseña es incorrecta"},
    {"es", "rfbsec_none_unexpected_user",
     "Se ha proporcionado un nombre de usuario inesperado"},
    {"es", "rfbsec_param_csecuritys3",
     "Secreto compartido e id. de sesión que se deben utilizar para autenticarse ante Qel Server"},
    {"es", "rfbsec_param_csecurityticket",
     "Vale que se debe utilizar para autenticarse ante Qel Server"},
    {"es", "rfbsec_param_ssecurityticket",
     "Clave pública de la entidad emisora de vales."},
    {"fr", "rfbsec_bad_userpasswd",
     "Nom d'utilisateur non reconnu ou mot de passe incorrect"},
    {"fr", "rfbsec_none_unexpected_user",
     "Nom d'utilisateur inattendu"},
    {"fr", "rfbsec_param_csecuritys3",
     "Secret partagé et identifiant de session à utiliser pour l'authentification auprès de Qel Server"},
    {"fr", "rfbsec_param_csecurityticket",
     "Ticket à utiliser pour l'authentification auprès de Qel Server"},
    {"fr", "rfbsec_param_ssecurityticket",
     "Clé publique de l'autorité émettrice du ticket."},
    {"en", "rfbsec_bad_userpasswd",
     "Either the username was not recognised, or the password was incorrect"},
    {"en", "rfbsec_none_unexpected_user",
     "Unexpected username provided"},
    {"en", "rfbsec_param_csecuritys3",
     "Shared secret and session id to use to authenticate to Qel Server"},
    {"en", "rfbsec_param_csecurityticket",
     "Ticket to use to authenticate to Qel Server"},
    {"en", "rfbsec_param_ssecurityticket",
     "Public key of the ticket-issuing authority."},
};

// Defined after the table because static objects of one unit are initialised in the order of their
// definition.
rfbsecMessages rfbsecTexts;

}  // namespace

// Zero before any constructor runs, whatever the order of static
// initialisation.
int rfbsecMessages::count = 0;

// The object itself holds nothing, so registrars are interchangeable and it does not matter which
// unit's is built first.
rfbsecMessages::rfbsecMessages()
{
  // count has a constant initialiser, so the start-up of this unit does not set it back to 0 after
  // a registrar elsewhere has run.
  loc::Localize::registerTexts(count, texts);
}

}  // namespace rfbsec
