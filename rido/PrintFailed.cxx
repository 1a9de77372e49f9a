#include "rido/PrintFailed.h"

#include <cstdarg>

#include "lib1/plat/String.h"

namespace cups {

// The type name stays empty: callers show the text alone.
PrintFailed::PrintFailed(const char* format, ...) : plat::Exception()
{
  va_list args;
  va_start(args, format);
  plat::vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
}

}  // namespace cups
