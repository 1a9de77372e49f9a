// PAM authentication in the calling process, optionally followed by the
// PAM account rules.

#ifndef LIBS_SVR_UNIX_UPCPAMDIRECT_H
#define LIBS_SVR_UNIX_UPCPAMDIRECT_H

#include "lib1/plat/String.h"
#include "libs/svr/UserPasswdCheck.h"

namespace svr {

class UpcPamDirect : public UserPasswdCheck {
public:
  UpcPamDirect() : accountCheck(true) {}

  // On acceptance the user name becomes the one PAM settled on. A name
  // that is not plain (PlainUserName.h) is refused before PAM sees it.
  bool check(char*& user, const char* password) override;

  // Replaces the service name unless it is the same text.
  void setService(const char* s);

  plat::String service;
  bool accountCheck;
};

}  // namespace svr

#endif
