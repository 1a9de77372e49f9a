// Directories that nobody but root can change: where the launcher runs
// set-user-ID from, and so also the only place it is installed into.

#ifndef RIDO_ROOTSDIR_H
#define RIDO_ROOTSDIR_H

#include <cstddef>

// Why a walk refused a path: the directory, which is the first dirLen
// bytes of the path walked (all of it for a path refused as a whole), and
// what is wrong with it. The directory stays a length into the caller's
// path, so that no path is ever too long for the refusal to name it.
struct RootsDirRefusal {
  size_t dirLen = 0;
  // A short text (a system error's text fits), such as "is a symbolic link".
  char what[160] = "";
};

// The refusal as one line in a fixed buffer, for a message that is bounded
// anyway (the launcher's exception text).
typedef char Refusal[256];

// The directory at the absolute path dirPath, opened (O_PATH) by a walk down
// from "/" that never follows a link and examines each directory on the
// descriptor that the next step starts from: every one must be root's and
// writable by root alone, but above the last a sticky one of root's will do.
// -1 when one is not, and *why, when given, says which and why.
int openRootsDir(const char* dirPath, Refusal* why = nullptr);

// As openRootsDir, but a directory of the path that does not exist yet is
// made on the way down (mode 0755, whatever the umask), by the caller, which
// is root when it is to be trusted. Whoever else makes it first has made a
// directory of someone else's, which the walk then refuses as any other.
int makeRootsDir(const char* dirPath, RootsDirRefusal* why);

#endif
