// The single sign-on messages between the X server and the root coprocess,
// shared by the coprocess's reader (RootCoprocessGss) and the Ipc form
// (GaiIpc).
//
//   "gss"        an operation byte, then
//                  1 new context      -
//                  2 delete context   u32 id
//                  3 token step       u32 id, u16 length, the token
//   "gssResult"  the operation byte, then
//                  1                  u32 id
//                  2                  -
//                  3                  u16 length, the reply token, complete
//                                     byte; when complete the principal and
//                                     the user (str32, at most
//                                     gssMaxNameLength bytes each), a count
//                                     byte and that many notes (str32, at
//                                     most gssMaxMessageLength bytes each)
//                or, for any failure, 0 and the error's text as str32 (at
//                most gssMaxErrorLength bytes).

#ifndef LIBS_SSO_UNIX_GSSMESSAGES_H
#define LIBS_SSO_UNIX_GSSMESSAGES_H

namespace sso {

const char* const gssMsg = "gss";
const char* const gssResultMsg = "gssResult";

enum GssOp {
  gssOpError = 0,
  gssOpNewContext = 1,
  gssOpDeleteContext = 2,
  gssOpStep = 3,
};

const int gssMaxNameLength = 256;
const int gssMaxMessageLength = 2048;
const int gssMaxTokenLength = 65535;
const int gssMaxErrorLength = 256;

}  // namespace sso

#endif
