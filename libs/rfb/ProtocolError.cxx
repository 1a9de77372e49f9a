/*
 * Both constructors start from the same prefix, set the type name and append the detail to the
 * text, the second after formatting its arguments as printf does.
 */
#include "libs/rfb/ProtocolError.h"

#include <cstdarg>

#include "lib1/plat/String.h"

namespace rfb {

namespace {
const char prefix[] = "RFB protocol error: ";
}

ProtocolError::ProtocolError(const char* detail) : plat::Exception(prefix)
{
  setType("ProtocolError");
  plat::strAppend(text, sizeof(text), detail);
}

ProtocolError::ProtocolError(int, const char* format, ...) : plat::Exception(prefix)
{
  setType("ProtocolError");
  va_list args;
  va_start(args, format);
  plat::vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
}

}  // namespace rfb
