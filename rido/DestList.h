// The CUPS destinations as the library lists them, freed with the object.

#ifndef RIDO_DESTLIST_H
#define RIDO_DESTLIST_H

#include <cups/cups.h>

namespace cups {

class DestList {
public:
  DestList();
  ~DestList();
  DestList(const DestList&) = delete;
  DestList& operator=(const DestList&) = delete;

  // The destination of that name (no instance), or null.
  cups_dest_t* find(const char* name);
  // The default destination's name, else the first destination's, else null.
  const char* defaultName();
  // Makes the destination named name (compared ignoring case) the only
  // default one in this list; a null name only clears the flags.
  void markDefault(const char* name);

  int count;
  cups_dest_t* dests;
};

}  // namespace cups

#endif
