// The user names that the Direct checks hand to PAM or the password file.
//
// PAM's own modules write a name they do not know into syslog as it came,
// so a name holding a line break and a priority ("x\n<38>...") would put a
// record of the caller's making there from root. The checks refuse such a
// name as they refuse a wrong password, before PAM or the password file
// sees it: the failure blacklist around them counts it like any failure.

#ifndef LIBS_SVR_UNIX_PLAINUSERNAME_H
#define LIBS_SVR_UNIX_PLAINUSERNAME_H

namespace svr {

// False when the name holds a control character: a byte below 0x20, or 0x7f.
bool isPlainUserName(const char* user);

}  // namespace svr

#endif
