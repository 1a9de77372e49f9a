// One small act done for root with a user's rights, in a short-lived child,
// and root's bounded wait for its answer.
//
// Root must not look up a path that a user chose, or one that leads
// through a user's directory, with its own rights: the path may lead to
// what only root may read, or onto a file system of the user's own that
// never answers. The child holds none of root's descriptors but the socket
// it answers on, takes the user's identity, does the act and answers with
// a small report and at most one descriptor. Root waits for the answer
// until a deadline of its choosing, then kills and reaps the child: the
// user can stop or hang the child, never root.

#ifndef RIDO_RUNASUSER_H
#define RIDO_RUNASUSER_H

#include <sys/types.h>

#include <vector>

#include "lib1/plat/Time.h"

namespace print {

// The identity that the child takes: user ID, group and supplementary
// groups.
struct UserIdentity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;

  // The account's, from the password and group databases. A missing
  // account throws plat::SystemException with error 0, a failing lookup
  // with the lookup's error.
  static UserIdentity ofAccount(uid_t uid);
};

// What the child answers: an outcome of the act's own (never
// identityNotTaken), an error number, and the descriptor that it hands
// over (-1 for none).
struct ChildAnswer {
  int outcome;
  int error;
  int fd;
};

// The outcome when the child could not take the identity (setgroups,
// setgid or setuid failed with error, or the IDs read back were not all
// the identity's: error EPERM); the act did not run.
const int identityNotTaken = -1;

// How root's wait for the answer ended.
enum class ChildEnd {
  answered,
  // The child ended, or broke its answer, without a whole answer.
  noAnswer,
  // The deadline passed first; the child was killed.
  timedOut
};

// The act, run in the child once it has the identity: it fills the answer
// (outcome and error, and fd when it hands a descriptor over). It runs
// between fork and _exit, so it makes system calls only.
typedef void (*ChildAct)(void* context, ChildAnswer* answer);

// Runs act in a child that takes identity (or, when identity is null,
// keeps this process's, for a process that is the user already) and waits
// for its answer until deadline. Whatever happens, the child is reaped
// before this returns, killed when it has not ended by the deadline; when
// answered, *answer holds the answer, and its descriptor, if any, is this
// process's to close (close-on-exec). Throws plat::SystemException
// "socketpair" or "fork" when no child can be made.
ChildEnd runAsUser(const UserIdentity* identity, plat::Time deadline, ChildAct act,
                   void* context, ChildAnswer* answer);

// The same with any callable act(ChildAnswer*).
template <class Act>
ChildEnd runAsUser(const UserIdentity* identity, plat::Time deadline, Act& act,
                   ChildAnswer* answer)
{
  return runAsUser(
      identity, deadline, [](void* a, ChildAnswer* out) { (*static_cast<Act*>(a))(out); }, &act,
      answer);
}

}  // namespace print

#endif
