// Mount namespaces for tests that must not touch the machine's own /tmp or
// CUPS socket: printer tidying sweeps every user's rendezvous directory in
// /tmp as root, and the coprocess reaches CUPS at the default socket in
// /run/cups.

#ifndef TESTS_RIDO_SUPPORT_PRIVATEMOUNTS_H
#define TESTS_RIDO_SUPPORT_PRIVATEMOUNTS_H

namespace ridotest {

// Gives the calling process (which must have one thread: a forked child,
// or a test program before it starts any) a mount namespace of its own in
// which mounts do not propagate back. False when that is not allowed.
bool enterPrivateMountNamespace();

// Mounts an empty tmpfs over dir, inside the private namespace.
bool mountPrivateTmpfs(const char* dir, const char* mode);

}  // namespace ridotest

#endif
