// Whether anybody listens on a unix-domain socket of a user's, asked with
// that user's rights.
//
// Root asks while it holds what other users wait for, so it neither looks
// the path up itself (the user's directory may lead onto a file system of
// the user's own that never answers) nor waits past a deadline of its
// choosing: a short-lived child that has taken the user's identity asks
// (RunAsUser.h). What the child sees is this process's own mount
// namespace and the socket at the path itself, so that no socket of
// another account or namespace, whatever its name, counts for the user's.

#ifndef RIDO_PROBEASUSER_H
#define RIDO_PROBEASUSER_H

#include <sys/types.h>

#include "lib1/plat/Time.h"
#include "rido/RunAsUser.h"

namespace print {

enum class Listener {
  // A stream connect to the socket succeeded, or found the listener's
  // backlog full.
  listening,
  // Nothing at the path can be the owner's listening socket: the directory
  // is missing, is a link, is not the owner's (or root's) or can be
  // written by others; the name is missing or no socket; or the connect
  // was refused (a socket that nobody listens on) or found nothing.
  nobody,
  // Anything else: an error of another kind, a child that could not be
  // made or did not answer by the deadline.
  unknown
};

// The socket at path (an absolute path whose last component names the
// socket), probed by a non-blocking stream connect in a child that takes
// identity (this process's own when null), whose directory must be owner's
// or root's. The child is killed and reaped by deadline at the latest.
Listener probeAsUser(const char* path, uid_t owner, const UserIdentity* identity,
                     plat::Time deadline);

// For tests: when set, the child calls it with the path just before it
// answers.
extern void (*probeAsUserBeforeAnswer)(const char* path);

}  // namespace print

#endif
