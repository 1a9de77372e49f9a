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
// beside which the core is found. The installation is trusted only when the
// own path is the file that the kernel executed, a set-user-ID file of
// root's, and every directory from "/" down to it belongs to root and may be
// written by nobody else (above the launcher's own directory, a sticky one
// of root's will do: nobody else can rename or remove root's entries
// there). The checked directory and file stay open, so that what is
// executed afterwards is what was checked.
class TrustedInstall {
public:
  TrustedInstall() : dirFd(-1), fileFd(-1) {}
  ~TrustedInstall();
  TrustedInstall(const TrustedInstall&) = delete;
  TrustedInstall& operator=(const TrustedInstall&) = delete;

  // False when the installation cannot be trusted.
  bool open(const char* ownPath);

  int dirFd;   // the launcher's directory (O_PATH)
  int fileFd;  // the launcher's file (O_PATH)
};

// "Rido-core" in the directory dirFd, opened for executing (O_PATH,
// close-on-exec); it must be the file that the path lookup found at
// corePath, else "Rido-core does not exist or is not executable".
int openCoreAt(int dirFd, const char* corePath);

#endif
