#include "lib1/plat/Logger.h"

#include <strings.h>

#include <memory>

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Utf8.h"

namespace plat {

Logger* Logger::head = nullptr;

Logger::Logger(const char* name_) : name(name_), next(head)
{
  head = this;
}

// Static destinations go away at exit while static writers of other units
// may still log from their destructors: leave nothing pointing here.
Logger::~Logger()
{
  LogWriter::detachLogger(this);
  for (Logger** l = &head; *l; l = &(*l)->next) {
    if (*l == this) {
      *l = next;
      break;
    }
  }
}

void Logger::vwrite(int level, const char* logName, const char* format, va_list args)
{
  char line[4096] = "";
  vstrAppendf(line, sizeof(line), format, args);

  bool plain = true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; p++) {
    if (*p < ' ' || *p > '}') {
      plain = false;
      break;
    }
  }
  if (plain) {
    write(level, logName, line);
    return;
  }
  // Control bytes, '~' and everything from 0x80 up go through the escape
  // walk, which keeps valid multi-byte characters as they are.
  std::unique_ptr<char[]> escaped(utf8Escape(line, '~'));
  write(level, logName, escaped.get());
}

Logger* Logger::find(const char* loggerName)
{
  for (Logger* l = head; l; l = l->next) {
    if (strcasecmp(l->name, loggerName) == 0)
      return l;
  }
  return nullptr;
}

void Logger::listLoggers(FILE* out)
{
  for (Logger* l = head; l; l = l->next)
    std::fprintf(out, "  %s\n", l->name);
}

}  // namespace plat
