// The registrar of the localisation library's own texts (key prefix "loc_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any of those units looks one up.

#ifndef LIB1_LOC_LOCMESSAGES_H
#define LIB1_LOC_LOCMESSAGES_H

namespace loc {

class locMessages {
public:
  locMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace loc

#endif
