// The wait of the blocking descriptor streams.

#ifndef LIB1_RDR_UNIX_FDWAIT_H
#define LIB1_RDR_UNIX_FDWAIT_H

namespace rdr {
namespace detail {

// Waits in select() until fd is readable (or writable with forWrite), at most
// timeoutMs milliseconds (negative: no limit). A signal that interrupts the
// wait resumes it with the time left. Throws plat::TimedOut when the time
// runs out, and plat::SystemException "select" on failure, with EMFILE for a
// descriptor that select() cannot watch.
void waitForFd(int fd, bool forWrite, int timeoutMs);

}  // namespace detail
}  // namespace rdr

#endif
