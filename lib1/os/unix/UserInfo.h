// Password-database lookups, the check of a process's IDs after a change of
// identity, and switching to another user before executing a program.
//
// switchTo, setSelinuxExecContext and setLoginUid run in a process that is
// about to execute another program: they report failures with perror and
// _exit(1), never with exceptions.

#ifndef LIB1_OS_UNIX_USERINFO_H
#define LIB1_OS_UNIX_USERINFO_H

#include <pwd.h>
#include <sys/types.h>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"

namespace os {

class UserInfo {
public:
  // The buffer wipes every byte it frees or drops: entries hold password
  // hashes.
  UserInfo();

  // The entry for `name`, or for `uid` when `name` is null. A missing
  // account throws plat::SystemException "getpwnam(%s): account not found"
  // or "getpwuid(%ld): account not found"; a failing lookup throws
  // plat::SystemException "getpwnam" or "getpwuid" with the error.
  void lookup(const char* name, uid_t uid);

  // The user name of `uid`, looked up as above.
  static void userName(plat::String& out, uid_t uid);

  // setLoginUid() first when asked, then the entry's group, supplementary
  // groups (initgroups) and user, verified with checkIds.
  void switchTo(bool loginUid);
  // The same with the entry's group as the only supplementary group and
  // without the audit step.
  void switchTo();

  // Sets the audit login user ID to the entry's user where libaudit exists;
  // a failure is reported only when no login user ID is set at all.
  void setLoginUid();

  struct passwd pw;
  plat::MBuf<unsigned char> buf;
  bool found;
};

// The real user ID must be `uid` and the effective and saved ones equal to
// it, else "Unexpected uid" and abort(); unless `gid` is (gid_t)-1 the real
// and effective group IDs must be `gid`, else "Unexpected gid" and exit(1).
void checkIds(uid_t uid, gid_t gid);

// Chooses the SELinux context for the next exec of a program for `userName`
// where SELinux is enabled.
void setSelinuxExecContext(const char* userName);

// Becomes `uid` with that user's environment and home directory and executes
// argv; only returns by throwing plat::SystemExceptionFmt "execv(%s)".
void execAsUser(uid_t uid, bool loginUid, char** argv);

}  // namespace os

#endif
