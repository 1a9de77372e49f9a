// Socket and descriptor utilities: descriptors made here are close-on-exec
// unless a caller asks otherwise.
//
// Every wait on a descriptor in this system uses select(), so descriptor
// numbers must stay below 1024; and a peer that goes away must not kill the
// process with SIGPIPE. initSocketUtil, which every creating operation runs
// first, sees to both. Where the C library or kernel lacks an atomic
// close-on-exec form, an operation falls back to the plain call followed by
// setting the flag, and remembers the lack for the rest of the process.
//
// The utilities assume one thread, apart from the one-time lookups of pipe2
// and accept4.

#ifndef LIB1_IO_UNIX_SOCKETUTIL_H
#define LIB1_IO_UNIX_SOCKETUTIL_H

// Once per process: ignores SIGPIPE unless someone else has installed an
// action for it, and lowers the soft limit on open descriptors to 1024.
// Never throws; failures are logged.
void initSocketUtil();
// For a forked child just before its exec; async-signal-safe. SIGPIPE gets
// its default action back, and with restoreLimit the soft descriptor limit
// that was in force before initSocketUtil. Errors are ignored.
void restoreForChild(bool restoreLimit);

int closeFd(int fd);
// One past the highest descriptor that this process may hold: its hard
// limit on open descriptors, but at most 2^20, for the loops that visit
// every descriptor where close_range cannot. Async-signal-safe.
int descriptorTableEnd();

// Clears (`inheritable`) or sets FD_CLOEXEC, keeping the other descriptor
// flags. Never throws: false with errno set on failure. When setting the
// flags fails and `closeOnFailure` is true the descriptor is closed (errno
// kept); when reading them fails it is left open.
bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure);
// trySetInheritable; failure throws plat::SystemException "setInheritable".
void setInheritable(int fd, bool inheritable, bool closeOnFailure);
// True when FD_CLOEXEC is clear.
bool getInheritable(int fd);
// Replaces the file status flags with O_NONBLOCK alone, or with none.
void setBlocking(int fd, bool blocking);

// A close-on-exec socket, or -1 with errno set.
int tryCreateSocket(int family, int type, int protocol);
// A close-on-exec AF_UNIX SOCK_STREAM pair.
void createSocketPair(int fds[2]);
// A close-on-exec pipe: fds[0] reads, fds[1] writes.
void createPipe(int fds[2]);

// newFd becomes a close-on-exec duplicate of fd; false with errno set on
// failure (EINVAL when the two are equal).
bool tryDupTo(int fd, int newFd);
// tryDupTo; failure throws plat::SystemException "dup2".
void dupTo(int fd, int newFd);
// A close-on-exec duplicate at the lowest free number.
int dupCloexec(int fd);
// A close-on-exec accepted connection, or -1 when there is none to take now
// (EAGAIN, ECONNABORTED, EPERM).
int acceptConnection(int listenFd);

// Raises the socket's receive buffer towards `bytes`, settling for less when
// the kernel is short of memory; never lowers it.
void setReceiveBufferSize(int fd, int bytes);

// ---------------------------------------------------------------------------
// Connecting and binding to an IP address (io::IpInfo).

namespace io {
class IpInfo;
}

// connect, repeated after EINTR; EINPROGRESS (a non-blocking connect under
// way) counts as success. Other failures throw plat::SystemException
// "connect".
void connectSocket(int fd, const io::IpInfo& addr);
// A close-on-exec socket of the address's family and `type`, non-blocking
// unless `blocking`, connected with connectSocket; closed again when a step
// throws ("socket", "setBlocking", "connect").
int createConnectedSocket(const io::IpInfo& addr, int type, bool blocking);
// A close-on-exec socket bound to the address: SO_REUSEADDR for streams and
// IPV6_V6ONLY for IPv6 (a failure of the latter is only logged). Closed again
// when a step throws ("socket", "setsockopt", "bind").
int createBoundSocket(const io::IpInfo& addr, int type);

#endif
