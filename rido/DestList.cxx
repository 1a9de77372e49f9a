/*
 * Fetches the CUPS destinations once, at construction, and answers lookups from that array, so
 * returned pointers die with the object and markDefault changes only this copy.
 */
#include "rido/DestList.h"

#include <strings.h>

#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "rido/CupsApi.h"

namespace cups {

DestList::DestList() : count(0), dests(nullptr)
{
  // If this throws, the destructor does not run, and there is no list to free.
  count = cups::cupsGetDests(&dests);
}

DestList::~DestList()
{
  try {
    cups::cupsFreeDests(count, dests);
  } catch (plat::Exception&) {
    // The list came from the library, so its free function is there too;
    // a destructor cannot report anything anyway.
  }
}

cups_dest_t* DestList::find(const char* name)
{
  return cups::cupsGetDest(name, nullptr, count, dests);
}

const char* DestList::defaultName()
{
  // A null name asks for the entry flagged is_default, so markDefault affects this result.
  cups_dest_t* dest = cups::cupsGetDest(nullptr, nullptr, count, dests);
  if (dest)
    return dest->name;
  if (count > 0)
    return dests[0].name;
  return nullptr;
}

void DestList::markDefault(const char* name)
{
  for (int i = 0; i < count; i++) {
    cups_dest_t* dest = &dests[i];
    // With a null or unmatched name only the other branch acts, leaving no default.
    if (name && strcasecmp(dest->name, name) == 0) {
      dest->is_default = 1;
      cupsApiLog.debug("set %s as default", dest->name);
    } else if (dest->is_default) {
      dest->is_default = 0;
      cupsApiLog.debug("unset %s as default", dest->name);
    }
  }
}

}  // namespace cups
