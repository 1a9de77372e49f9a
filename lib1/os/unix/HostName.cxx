#include "lib1/os/unix/HostName.h"

#include <unistd.h>

#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/FileInStream.h"
#include "lib1/rdr/InStream.h"

namespace os {

const char* shortHostName(char** buf)
{
  const size_t size = 257;
  char* name = new char[size];
  *buf = name;
  if (gethostname(name, size) != 0)
    name[0] = 0;
  // gethostname need not terminate a name that fills the buffer.
  name[size - 1] = 0;
  if (char* dot = std::strchr(name, '.'))
    *dot = 0;
  return name;
}

namespace {

// Drops `quote` at the start of value and, when anything is left that ends
// with it, at the end.
char* unquote(char* value, char quote)
{
  value++;
  size_t len = std::strlen(value);
  if (len > 0 && value[len - 1] == quote)
    value[len - 1] = 0;
  return value;
}

}  // namespace

const char* readShellVar(rdr::InStream& in, plat::DString* line)
{
  in.readLineString(line, 0);
  char* eq = line->data ? std::strchr(line->data, '=') : nullptr;
  if (!eq)
    return nullptr;
  *eq = 0;
  char* value = eq + 1;
  if (*value == '"') {
    value = unquote(value, '"');
    char* out = value;
    for (const char* p = value; *p; p++) {
      if (*p == '\\' && p[1] && std::strchr("$`\"'\\", p[1]))
        p++;
      *out++ = *p;
    }
    *out = 0;
  } else if (*value == '\'') {
    value = unquote(value, '\'');
  }
  return value;
}

void prettyHostName(char** out)
{
  try {
    rdr::FileInStream in("/etc/machine-info", false);
    plat::DString line;
    for (;;) {
      const char* value = readShellVar(in, &line);
      if (value && *value && std::strcmp(line.get(), "PRETTY_HOSTNAME") == 0) {
        *out = plat::strDup(value);
        return;
      }
    }
  } catch (plat::Exception&) {
    // No such file, no such line, or an unreadable one.
  }
  shortHostName(out);
}

}  // namespace os
