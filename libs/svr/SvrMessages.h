// The registrar of the server library's texts (key prefix "svr_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any of those units looks one up.

#ifndef LIBS_SVR_SVRMESSAGES_H
#define LIBS_SVR_SVRMESSAGES_H

namespace svr {

class svrMessages {
public:
  svrMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace svr

#endif
