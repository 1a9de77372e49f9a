#include "lib1/os/unix/Syslog.h"

#include <syslog.h>

#include "lib1/os/AppInfo.h"
#include "lib1/plat/String.h"

namespace os {

namespace {

// The system log keeps pointing at the identity, so the copy lives until the
// log is closed at exit.
struct SyslogIdentity {
  explicit SyslogIdentity(const char* ident) : text(ident ? ident : AppInfo::app())
  {
    openlog(text.get(), LOG_CONS | LOG_PID, LOG_USER);
  }
  ~SyslogIdentity() { closelog(); }

  plat::String text;
};

}  // namespace

void openSyslog(const char* ident)
{
  static SyslogIdentity identity(ident);
  (void)identity;
}

}  // namespace os
