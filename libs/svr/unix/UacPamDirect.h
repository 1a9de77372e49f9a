// The PAM account rules alone, in the calling process.

#ifndef LIBS_SVR_UNIX_UACPAMDIRECT_H
#define LIBS_SVR_UNIX_UACPAMDIRECT_H

#include "lib1/plat/String.h"
#include "libs/svr/UserPasswdCheck.h"

namespace svr {

class UacPamDirect : public UserPasswdCheck {
public:
  // The password is ignored and the user name never changed. A name that
  // is not plain (PlainUserName.h) is refused before PAM sees it.
  bool check(char*& user, const char* password) override;

  // Replaces the service name unless it is the same text.
  void setService(const char* s);

  plat::String service;
};

}  // namespace svr

#endif
