// Printer administration through the local CUPS server.
//
// Each request opens its own connection with the library's defaults, sends
// one IPP request and closes the connection again. They return false or null
// when no connection, request or response is obtained, and the three that
// change a printer also return false when CUPS answers with a status that is
// not a successful one; the caller then reads CUPS's own status with
// cupsLastError. A function missing from the library
// raises plat::DynamicFnLoadFailed, which these requests pass on.

#ifndef RIDO_CUPSADMIN_H
#define RIDO_CUPSADMIN_H

namespace plat {
class LogWriter;
}

namespace cups {

// The printer's "device-uri" as a new[] text that the caller frees, or null.
// notFound, when given, is set to whether CUPS answered that it knows no
// printer of that name; every other null (no connection, no response,
// another error status, a printer without the attribute) leaves it false,
// so that a caller never mistakes a failed lookup for a free name.
char* cupsGetDeviceUri(const char* name, bool* notFound = nullptr);

// Replaces the printer's list of users allowed to print; users is sent as
// one name value, unchanged.
bool cupsSetAllowedUsers(const char* name, const char* users);

bool cupsRemovePrinter(const char* name);

// Creates (or modifies) the printer with the device URI "qel:/" uriHead "/"
// uriTail, accepting jobs and idle, with the description info, the error
// policy "abort-job", the allowed users and the PPD file at ppdPath.
bool cupsAddPrinter(const char* name, const char* info, const char* ppdPath, const char* uriTail,
                    const char* allowedUsers, const char* uriHead);

// Whether the CUPS client library can be used at all.
bool isCupsAvailable();

// Logs why CUPS is not used (text, level 100) and that printing is off
// (level 30) on the caller's writer.
void reportCupsNotFound(plat::LogWriter* log, const char* text);

// A password callback for cupsSetPasswordCB that answers every prompt with
// the empty password, so that the library never waits for a person.
const char* emptyPassword(const char* prompt);

}  // namespace cups

#endif
