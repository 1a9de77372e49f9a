/*
 * Builds, copies and converts the exception that ends a connection; each object holds its own copy
 * of the reason, so a thrown copy outlives its source.
 */
#include "libs/rfb/ConnClose.h"

#include "lib1/plat/String.h"

namespace rfb {

ConnClose::ConnClose() : flags(0), reason(nullptr) {}

ConnClose::ConnClose(const char* text, int flags_)
  : plat::Exception(text), flags(flags_), reason(plat::strDup(text))
{
}

ConnClose::ConnClose(const char* text, const char* type_, int flags_) : ConnClose(text, flags_)
{
  setType(type_);
}

// Exceptions are copied when thrown: each copy owns its reason.
ConnClose::ConnClose(const ConnClose& other)
  : plat::Exception(other), flags(other.flags), reason(plat::strDup(other.reason))
{
}

ConnClose& ConnClose::operator=(const ConnClose& other)
{
  if (this != &other) {
    // Copied before anything is released, so a failed allocation leaves this object as it was.
    char* r = plat::strDup(other.reason);
    plat::Exception::operator=(other);
    flags = other.flags;
    delete[] reason;
    reason = r;
  }
  return *this;
}

ConnClose::~ConnClose()
{
  delete[] reason;
}

ConnClose ConnClose::fromException(const plat::Exception& e)
{
  if (const ConnClose* cc = dynamic_cast<const ConnClose*>(&e))
    return *cc;
  ConnClose converted;
  // Assigns the base part alone, so the reason stays null.
  static_cast<plat::Exception&>(converted) = e;
  converted.flags = 3;
  return converted;
}

}  // namespace rfb
