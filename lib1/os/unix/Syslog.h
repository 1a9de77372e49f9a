// The system log, opened once per process.

#ifndef LIB1_OS_UNIX_SYSLOG_H
#define LIB1_OS_UNIX_SYSLOG_H

namespace os {

// Opens the system log under `ident` (null: the application name) with the
// process ID in every record, facility LOG_USER. Only the first call has an
// effect; the log stays open until exit.
void openSyslog(const char* ident);

}  // namespace os

#endif
