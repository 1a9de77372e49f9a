// Records an authentication outcome in the system log (authpriv, notice).

#ifndef LIBS_SVR_UNIX_SYSLOGAUTH_H
#define LIBS_SVR_UNIX_SYSLOGAUTH_H

namespace svr {

// The formatted text is sent as one record, passed through "%s" so that
// a user name can never act as a format, and with its control characters
// escaped as the process's own log escapes them, so that a user name can
// never end the record and begin a forged one.
void syslogAuth(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace svr

#endif
