// The launcher: the work of the program's entry point.
//
// Installed set-user-ID root as "Rido..." beside the X server core
// "Rido-core", the launcher checks its own installation, starts the root
// coprocess over a socket pair, drops its effective user ID back to the
// caller's, hands its end of the socket to the core in ROOT_COPROCESS_FD and
// replaces itself with the core. Under any other identity it replaces itself
// with the core at once. Started as "<own path> -rootHelper <uid> <fd>" it
// becomes the root coprocess.

#ifndef RIDO_LAUNCHER_H
#define RIDO_LAUNCHER_H

#include <sys/types.h>

#include <vector>

#include "lib1/plat/String.h"

// What main does. Returns 1 after writing the failure's message and a
// newline on standard error; on success the process image is replaced.
int launcherMain(int argc, char** argv);

// Creates a missing directory, owned by uid:gid with the given mode; an
// existing entry of any kind is left as it is. Reports nothing.
void ensureDir(const char* path, mode_t mode, uid_t uid, gid_t gid);
// "/tmp/.X11-unix", root's, mode 01777.
void ensureX11UnixDir();

// out = copies of first and of the further strings, up to the null.
void makeArgList(std::vector<plat::String>& out, const char* first, ...) __attribute__((sentinel));

// In set-user-ID mode the caller chooses the argument vector and PATH, and
// so the own path from which the coprocess reads its configuration and
// beside which the core is found. It is trusted only when it is the file
// that the kernel executed, in a directory that belongs to root and that
// nobody else may write: a hard link or a copy in a user's directory fails.
bool isTrustedOwnPath(const char* ownPath);

#endif
