// Reading a file that an unprivileged peer named, with that peer's rights.
//
// The root coprocess must not read a file for the desktop's owner that the
// owner could not read: it opens the file in a short-lived child that has
// taken the owner's user ID, group and supplementary groups. The child
// copies the file into a sealed memory file and hands that over, so that
// root never reads (or waits on) the owner's file itself, and gets at most
// as many bytes as it asked for.

#ifndef RIDO_OPENASUSER_H
#define RIDO_OPENASUSER_H

#include <sys/types.h>

namespace print {

// A close-on-exec, read-only descriptor of a copy of the regular file at
// path, read as user uid (from the password database), positioned at its
// start. Anything but a regular file is refused, so that a FIFO or a device
// can never hold the caller up, and so is a file longer than maxBytes.
// A regular file of a pseudo file system (/proc, /sys and the like, whose
// files tell of processes and of the kernel) is refused too. The child
// holds none of root's descriptors when it opens the path.
// Failures: plat::SystemException from the account lookup, "open(<path>)"
// or "read(<path>)" with the child's error, "<path> is not a regular file",
// "<path> is on a pseudo file system", "<path> is larger than <maxBytes>
// bytes", a copy that arrives unsealed or too large, or a failure to take
// the identity, to copy or to hand the descriptor over.
// The child answers within a few seconds, or it is killed and reaped and
// the open fails.
int openAsUser(const char* path, uid_t uid, long maxBytes);

// For tests: when set, the child calls it with the path just before it
// answers.
extern void (*openAsUserBeforeAnswer)(const char* path);
// For tests: when set, the child hands over the descriptor that it returns
// in place of the copy that it made (which it is given).
extern int (*openAsUserReplaceCopy)(int copy);

}  // namespace print

#endif
