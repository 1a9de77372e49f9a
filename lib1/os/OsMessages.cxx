#include "lib1/os/OsMessages.h"

#include "lib1/loc/Localize.h"

namespace os {

namespace {

// Every language's keys in ascending byte order; languages in the order de,
// es, fr, en. The key "os_paramsyslogfacitily" is spelt as other programs
// already look it up.
const loc::Localize::Text texts[] = {
    {"de", "os_flashsocket_connection_type",
     "Direktes FlashSocket"},
    {"de", "os_paramsyslogfacitily",
     "Einrichtung für die Syslog-Protokollierung - als Ganzzahl oder Name. Unterstützte Namen: user, daemon, auth, authpriv (sofern verfügbar), security (sofern verfügbar), local0..local7"},
    {"de", "os_unixelevation_title",
     "%S - %%s-Kennwort erforderlich"},
    {"de", "os_websocket_connection_type",
     "Direktes WebSocket"},
    {"es", "os_flashsocket_connection_type",
     "Socket Flash directo"},
    {"es", "os_paramsyslogfacitily",
     "Recurso que va a utilizar el registrador 'syslog', como un entero o un nombre. Nombres admitidos: user, daemon, auth, authpriv (si está disponible), security (si está disponible), local0-local7."},
    {"es", "os_unixelevation_title",
     "%S - %%s: Se requiere contraseña"},
    {"es", "os_websocket_connection_type",
     "WebSocket directo"},
    {"fr", "os_flashsocket_connection_type",
     "Socket Flash direct"},
    {"fr", "os_paramsyslogfacitily",
     "Raccourci pour le journal 'syslog', comme un entier ou un nom. Noms pris en charge : user, daemon, auth, authpriv (si disponible), security (si disponible), local0..local7"},
    {"fr", "os_unixelevation_title",
     "%S - mot de passe %%s requis"},
    {"fr", "os_websocket_connection_type",
     "WebSocket direct"},
    {"en", "os_flashsocket_connection_type",
     "Direct Flash socket"},
    {"en", "os_paramsyslogfacitily",
     "Facility for the 'syslog' logger to use, as an integer or name. Supported names: user, daemon, auth, authpriv (if available), security (if available), local0..local7"},
    {"en", "os_unixelevation_title",
     "%S - %%s password required"},
    {"en", "os_websocket_connection_type",
     "Direct WebSocket"},
};

}  // namespace

// Zero before any constructor runs, whatever the order of static
// initialisation.
int osMessages::count = 0;

osMessages::osMessages()
{
  loc::Localize::registerTexts(count, texts);
}

namespace {

const osMessages osTexts;

}  // namespace

}  // namespace os
