/*
 * Formats the whole text first and escapes it afterwards, so that inserted arguments are covered
 * too; the escaped copy is freed on return.
 */
#include "libs/svr/unix/SyslogAuth.h"

#include <syslog.h>

#include <cstdarg>
#include <memory>

#include "lib1/os/unix/Syslog.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Utf8.h"

namespace svr {

void syslogAuth(const char* format, ...)
{
  plat::DString text;
  va_list args;
  va_start(args, format);
  text.vappendf(format, args);
  va_end(args);
  std::unique_ptr<char[]> escaped(plat::utf8Escape(text.get(), '~'));
  os::openSyslog(nullptr);
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", escaped.get());
}

}  // namespace svr
