/*
 * Splits a shared printer's device URI into owner and socket id, and builds such a URI from a head
 * and a tail.
 */
#include "rido/SharedPrinterUri.h"

#include <cstring>

#include "lib1/os/unix/Rendezvous.h"
#include "lib1/plat/DString.h"

namespace print {

namespace {

const char scheme[] = "qel:/";

}  // namespace

bool SharedPrinterUri::parse(const char* uri)
{
  // Cleared first, so a failed parse leaves no values of an earlier one.
  owner = -1;
  socketId = nullptr;
  if (!uri || strncmp(uri, scheme, sizeof(scheme) - 1) != 0)
    return false;
  const char* head = uri + sizeof(scheme) - 1;
  const char* slash = strchr(head, '/');
  if (!slash)
    return false;
  const char* ownerText = slash + 1;
  const char* at = strchr(ownerText, '@');
  if (!at)
    return false;
  int uid;
  if (!os::parseCanonicalUid(&uid, ownerText, at - ownerText))
    return false;
  const char* id = at + 1;
  owner = uid;
  // "qel:/h/1000@ab/x" gives owner 1000 and id "ab": strcspn stops at the slash.
  socketId.adopt(plat::strDup(id, (int)strcspn(id, "/")));
  return true;
}

plat::String SharedPrinterUri::make(const char* head, const char* tail)
{
  return plat::String(plat::DString("%s%s/%s", scheme, head, tail).get());
}

}  // namespace print
