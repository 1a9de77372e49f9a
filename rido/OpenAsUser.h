// Opening a file that an unprivileged peer named, with that peer's rights.
//
// The root coprocess must not read a file for the desktop's owner that the
// owner could not read: it opens the file in a short-lived child that has
// taken the owner's user ID, group and supplementary groups, and receives
// the open descriptor from it.

#ifndef RIDO_OPENASUSER_H
#define RIDO_OPENASUSER_H

#include <sys/types.h>

namespace print {

// A close-on-exec descriptor of the regular file at path, opened for reading
// as user uid (from the password database). Anything but a regular file is
// refused, so that a FIFO or a device can never hold the caller up.
// Failures: plat::SystemException from the account lookup, "open(<path>)"
// with the child's error, "<path> is not a regular file", or a failure to
// take the identity or to hand the descriptor over.
// The child answers within a few seconds, or it is killed and reaped and
// the open fails.
int openAsUser(const char* path, uid_t uid);

// For tests: when set, the child calls it with the path just before it
// answers.
extern void (*openAsUserBeforeAnswer)(const char* path);

}  // namespace print

#endif
