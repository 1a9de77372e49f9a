// The registrar of the platform library's texts (key prefix "plat_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any of those units looks one up.

#ifndef LIB1_PLAT_PLATMESSAGES_H
#define LIB1_PLAT_PLATMESSAGES_H

namespace plat {

class platMessages {
public:
  platMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace plat

#endif
