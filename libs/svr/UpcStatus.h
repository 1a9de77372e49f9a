// The check messages "UpcPam", "UpcEtcPasswd" and "UacPam" and their
// replies (named with "%sResult"), shared by the coprocess's readers and the
// Ipc forms.
//
//   UpcPam        str32 user, str32 password, str32 PAM service, u8 account
//   UpcEtcPasswd  str32 user, str32 password
//   UacPam        str32 user, str32 password (unused), str32 PAM service
//   reply         u8 status; status 0: str32 user; 2, 3, 4: str32 text
//
// str32 is a 32-bit big-endian length and that many bytes.

#ifndef LIBS_SVR_UPCSTATUS_H
#define LIBS_SVR_UPCSTATUS_H

#include "lib1/plat/DString.h"
#include "lib1/plat/String.h"

namespace svr {

const char* const upcPamMsg = "UpcPam";
const char* const upcEtcPasswdMsg = "UpcEtcPasswd";
const char* const uacPamMsg = "UacPam";
// The reply's name: the request's followed by "Result".
inline plat::String upcReplyName(const char* msgName)
{
  plat::DString name("%sResult", msgName);
  plat::String text;
  text.adopt(name.takeBuf());
  return text;
}

enum UpcStatus {
  UpcAccepted = 0,
  UpcRefused = 1,
  UpcNotAvailable = 2,
  UpcAuthFailure = 3,
  UpcError = 4,
};

// The coprocess reads every request string with this maximum.
const unsigned upcRequestMaxLength = 256;
// The unprivileged side reads every reply string with this maximum, and the
// coprocess accepts no longer user name.
const unsigned upcReplyMaxLength = 1024;

}  // namespace svr

#endif
