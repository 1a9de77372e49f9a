// The registrar of the operating-system layer's texts (key prefix "os_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any of those units looks one up.

#ifndef LIB1_OS_OSMESSAGES_H
#define LIB1_OS_OSMESSAGES_H

namespace os {

class osMessages {
public:
  osMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace os

#endif
