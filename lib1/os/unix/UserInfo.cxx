/*
 * Looks up password entries and turns the running process into the user found. lookup fills pw,
 * whose strings point into buf, so it must succeed before a switch and buf must stay untouched
 * while pw is in use. Both switchTo forms change the groups before the user and end in checkIds;
 * execAsUser adds the environment, the home directory and the exec. The audit and SELinux steps
 * resolve their library functions at run time, so a system without those libraries skips them.
 */
#include "lib1/os/unix/UserInfo.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib1/os/Env.h"
#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/Exception.h"

namespace os {

namespace {

// A SystemException that carries the error number but whose message is only
// the context: the account is missing, no call failed.
plat::SystemException notFound(const char* format, ...) __attribute__((format(printf, 1, 2)));

plat::SystemException notFound(const char* format, ...)
{
  plat::SystemException e(nullptr, 0);
  // The formatted text is appended, so whatever the constructor left must be emptied first.
  e.text[0] = 0;
  va_list args;
  va_start(args, format);
  plat::vstrAppendf(e.text, sizeof(e.text), format, args);
  va_end(args);
  return e;
}

void writeStderr(const char* text)
{
  ssize_t n = write(2, text, strlen(text));
  (void)n;
}

[[noreturn]] void failChild(const char* what)
{
  perror(what);
  // _exit skips exit handlers and stdio flushing, which in a forked child would repeat work that
  // belongs to the parent.
  _exit(1);
}

}  // namespace

UserInfo::UserInfo() : buf(true), found(false)
{
  memset(&pw, 0, sizeof(pw));
}

void UserInfo::lookup(const char* name, uid_t uid)
{
  buf.resize(1024);
  memset(&pw, 0, sizeof(pw));
  found = false;
  for (;;) {
    struct passwd* result = nullptr;
    char* mem = reinterpret_cast<char*>(buf.data);
    int rv = name ? getpwnam_r(name, &pw, mem, buf.length, &result)
                  : getpwuid_r(uid, &pw, mem, buf.length, &result);
    // A missing account is not an error to these calls: they return 0 with a null result, so both
    // values are tested.
    if (rv == 0 && result) {
      found = true;
      return;
    }
    // The entry did not fit: the size goes from 1024 to 2048, 4096 and so on, and the whole lookup
    // is repeated, which also points pw at the new memory.
    if (rv == ERANGE) {
      // The bytes dropped by the move are wiped: they may hold a hash.
      buf.resize(buf.length * 2);
      continue;
    }
    memset(&pw, 0, sizeof(pw));
    if (rv != 0)
      throw plat::SystemException(name ? "getpwnam" : "getpwuid", rv);
    if (name)
      throw notFound("getpwnam(%s): account not found", name);
    throw notFound("getpwuid(%ld): account not found", (long)uid);
  }
}

void UserInfo::userName(plat::String& out, uid_t uid)
{
  UserInfo info;
  info.lookup(nullptr, uid);
  out = info.pw.pw_name;
}

void UserInfo::switchTo(bool loginUid)
{
  if (loginUid)
    setLoginUid();
  if (setgid(pw.pw_gid) != 0)
    failChild("setgid()");
  if (initgroups(pw.pw_name, pw.pw_gid) != 0)
    failChild("initgroups()");
  // The user changes last: once root is given up, the process may no longer set its groups.
  if (setuid(pw.pw_uid) != 0)
    failChild("setuid()");
  // Without privilege setuid changes just the effective ID and still succeeds; a saved ID of 0
  // left behind that way is caught here.
  checkIds(pw.pw_uid, pw.pw_gid);
}

void UserInfo::switchTo()
{
  if (setgid(pw.pw_gid) != 0)
    failChild("setgid()");
  gid_t group = pw.pw_gid;
  // Replaces the supplementary groups inherited from the caller, which setgid alone would leave in
  // force.
  if (setgroups(1, &group) != 0)
    failChild("setgroups()");
  if (setuid(pw.pw_uid) != 0)
    failChild("setuid()");
  checkIds(pw.pw_uid, pw.pw_gid);
}

void UserInfo::setLoginUid()
{
  static plat::DynamicFn setFn("audit", "audit_setloginuid");
  static plat::DynamicFn getFn("audit", "audit_getloginuid");
  typedef int (*SetFn)(uid_t);
  typedef uid_t (*GetFn)();
  if (!setFn.fn || !getFn.fn)
    return;
  if (setFn.as<SetFn>()(pw.pw_uid) == 0)
    return;
  // Only a process that has no login user ID at all must get one; one that
  // already has it (or cannot tell) goes on.
  int err = errno;
  // The getter returns (uid_t)-1 both for "not set" and for a failure; errno, cleared here, tells
  // them apart.
  errno = 0;
  uid_t current = getFn.as<GetFn>()();
  if (current != (uid_t)-1 || errno != 0)
    return;
  // Puts back the setter's error for perror to print. The process is not ended, so the switch
  // carries on.
  errno = err;
  perror("audit_setloginuid()");
}

void checkIds(uid_t uid, gid_t gid)
{
  uid_t ruid, euid, suid;
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != uid || euid != ruid || suid != euid) {
    writeStderr("Unexpected uid\n");
    abort();
  }
  if (gid != (gid_t)-1 && (getgid() != gid || getegid() != gid)) {
    writeStderr("Unexpected gid\n");
    exit(1);
  }
}

void setSelinuxExecContext(const char* userName)
{
  typedef int (*IntFn)();
  typedef int (*GetConFn)(char**);
  typedef int (*SetConFn)(const char*);
  typedef int (*SeUserFn)(const char*, char**, char**);
  typedef void (*FreeConAryFn)(char**);
  typedef int (*ContextListFn)(const char*, const char*, const char*, char***);

  const char* lib = "selinux[1]";
  plat::DynamicFn isEnabled(lib, "is_selinux_enabled");
  if (!isEnabled.fn || isEnabled.as<IntFn>()() <= 0)
    return;
  plat::DynamicFn getEnforce(lib, "security_getenforce");
  plat::DynamicFn getCon(lib, "getcon");
  plat::DynamicFn getExecCon(lib, "getexeccon");
  plat::DynamicFn setExecCon(lib, "setexeccon");
  // From here on SELinux is known to be enabled, so a missing function ends the process instead of
  // letting the exec go ahead with no context chosen.
  if (!getEnforce.fn || !getCon.fn || !getExecCon.fn || !setExecCon.fn)
    failChild("missing function(s)");

  char* chosen = nullptr;
  // An exec context that was set earlier takes precedence and is left alone.
  if (getExecCon.as<GetConFn>()(&chosen) == 0 && chosen && *chosen) {
    free(chosen);
    return;
  }
  free(chosen);
  chosen = nullptr;

  plat::DynamicFn getSeUser(lib, "getseuserbyname");
  plat::DynamicFn freeConAry(lib, "freeconary");
  plat::DynamicFn contextList(lib, "get_ordered_context_list_with_level");
  if (!getSeUser.fn || !freeConAry.fn || !contextList.fn)
    failChild("missing function(s)");

  plat::String context;
  char* seUser = nullptr;
  char* level = nullptr;
  char* current = nullptr;
  if (getSeUser.as<SeUserFn>()(userName, &seUser, &level) == 0 &&
      getCon.as<GetConFn>()(&current) == 0 && current) {
    // "user:role:type:level": keep the user, put system_r in place of the
    // role, keep type and level.
    const char* firstColon = strchr(current, ':');
    const char* secondColon = firstColon ? strchr(firstColon + 1, ':') : nullptr;
    if (secondColon) {
      plat::String user(plat::strDup(current, (int)(firstColon - current)));
      char start[1024] = "";
      // From "u:r:t:s0:c1" this makes "u:system_r:t:s0:c1": only the first two colons are searched
      // for, because the level may contain colons itself.
      plat::strAppendf(start, sizeof(start), "%s:system_r:%s", user.get(), secondColon + 1);
      char** list = nullptr;
      if (contextList.as<ContextListFn>()(seUser, level, start, &list) > 0 && list && list[0])
        context = list[0];
      if (list)
        freeConAry.as<FreeConAryFn>()(list);
    }
  }
  free(seUser);
  free(level);
  free(current);

  if (context.get()) {
    // A refused context is fatal only in enforcing mode (1); otherwise the exec goes on without
    // it.
    if (setExecCon.as<SetConFn>()(context.get()) != 0 && getEnforce.as<IntFn>()() == 1) {
      char what[1100] = "";
      plat::strAppendf(what, sizeof(what), "setexeccon(%s)", context.get());
      failChild(what);
    }
    return;
  }
  // No context was found. This test is wider than the one above: a failed query (-1) ends the
  // process too, and only permissive mode (0) goes on.
  if (getEnforce.as<IntFn>()() != 0) {
    fprintf(stderr, "Unable to identify correct SELinux context for user %s\n", userName);
    _exit(1);
  }
}

void execAsUser(uid_t uid, bool loginUid, char** argv)
{
  UserInfo info;
  info.lookup(nullptr, uid);
  const struct passwd& pw = info.pw;
  setEnv("USER", pw.pw_name);
  setEnv("LOGNAME", pw.pw_name);
  setEnv("LOGIN", pw.pw_name);
  setEnv("HOME", pw.pw_dir);
  setEnv("SHELL", pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh");
  if (chdir(pw.pw_dir) != 0) {
    // A missing home directory leaves the working directory as it was.
  }
  info.switchTo(loginUid);
  // The strings in pw point into this buffer, so nothing after this line may use them.
  info.buf.clear();
  execv(argv[0], argv);
  throw plat::SystemExceptionFmt("execv(%s)", errno, argv[0]);
}

}  // namespace os
