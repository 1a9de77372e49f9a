// Writing to a standard error that the process must never wait on.
//
// A set-user-ID program's standard error is whatever its caller gave it: a
// pipe or terminal that nobody reads, or a socket whose peer stops reading,
// would stop a root process in write() for as long as the caller likes. The
// O_NONBLOCK flag cannot simply be set on it: the open file description is
// shared with the caller's processes, which would then see EAGAIN where they
// expect to wait.
//
// stopWaitingOnStderr gives the process a standard error of its own that
// takes what fits at once and refuses the rest:
// - a pipe, FIFO or terminal is opened again through /proc/self/fd/2 as a
//   private description with O_NONBLOCK (and O_NOCTTY), placed on
//   descriptor 2, so that every writer of the process, the C library's and
//   loaded modules' included, is spared the wait;
// - a socket is kept on a private descriptor that writeStderr sends to with
//   MSG_DONTWAIT; descriptor 2 becomes /dev/null;
// - a file on a local file system stays as it is, shared offset and all:
//   writing to it waits on no one;
// - anything else (a file that a user-space file system serves, a device
//   that is not a terminal, a description not open for writing, or a reopen
//   that failed) is replaced by /dev/null: nothing written there is worth a
//   root process that cannot end.

#ifndef LIB1_PLAT_STDERR_H
#define LIB1_PLAT_STDERR_H

#include <sys/types.h>

#include <cstddef>

namespace plat {

// Call once at start-up, before anything is written to standard error and
// before threads exist. A closed descriptor 2 is left closed.
void stopWaitingOnStderr();

// One write of len bytes to standard error: the byte count written (which
// may be short of len), or -1 with errno (EAGAIN when nothing fitted).
// Once standard error never waits, a reader that went away gives EPIPE
// without killing the process through SIGPIPE. Before, it is a plain write
// to descriptor 2.
ssize_t writeStderr(const char* data, size_t len);

// writeStderr of text followed by a newline, in one write; what does not fit
// is lost. For messages on the way out of a process, where nothing can be
// done about a failure.
void putStderrLine(const char* text);

}  // namespace plat

#endif
