/*
 * Creates, duplicates, accepts, connects and binds descriptors so that they don't leak into
 * programs the process later executes. The functions whose names begin with try report failure
 * through errno, and their plain counterparts turn that errno into an exception, so nothing may
 * disturb errno in between. Process-wide flags record whether setup has run, which resource limit
 * to give back to a child, and which kernel features turned out to be missing. They have no lock.
 * Connected and bound sockets are built from tryCreateSocket and stay owned by the building
 * function until it returns them.
 */
#include "lib1/io/unix/SocketUtil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"

namespace {

plat::LogWriter vlog("SocketUtil");

// select() watches descriptors below this number only.
const rlim_t selectLimit = 1024;

bool initialised = false;
// savedLimit holds meaningful values only while this is true.
bool limitSaved = false;
struct rlimit savedLimit;
// Assumed true until a call with SOCK_CLOEXEC is refused, and never set back. Shared by
// tryCreateSocket and createSocketPair, so a refusal seen by one spares the other the attempt.
bool cloexecFlagSupported = true;
bool dupfdCloexecSupported = true;

typedef int (*Pipe2Fn)(int*, int);
typedef int (*Accept4Fn)(int, struct sockaddr*, socklen_t*, int);

Pipe2Fn pipe2Fn()
{
  // A function-local static: the lookup object is constructed on the first call only, and the
  // language guards that construction against concurrent callers.
  static plat::DynamicFn fn("c[6,7]", "pipe2");
  return fn.as<Pipe2Fn>();
}

Accept4Fn accept4Fn()
{
  static plat::DynamicFn fn("c[6,7]", "accept4");
  return fn.as<Accept4Fn>();
}

// close may overwrite errno, and the caller still has to report the earlier error.
void closeKeepingErrno(int fd)
{
  int err = errno;
  close(fd);
  errno = err;
}

// Sets close-on-exec on both ends of a new pair; on failure closes both and
// throws.
void setPairCloexec(int fds[2])
{
  // Neither call closes on failure, because both ends are closed below; otherwise one number would
  // be closed twice.
  if (trySetInheritable(fds[0], false, false) && trySetInheritable(fds[1], false, false))
    return;
  int err = errno;
  close(fds[0]);
  close(fds[1]);
  throw plat::SystemException("setInheritable", err);
}

}  // namespace

void initSocketUtil()
{
  if (initialised)
    return;

  struct sigaction old;
  // sa_handler is meaningful only without SA_SIGINFO, hence the second test. Once the signal is
  // ignored, writing to a peer that has gone fails with EPIPE instead.
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
      !(old.sa_flags & SA_SIGINFO)) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }

  if (getrlimit(RLIMIT_NOFILE, &savedLimit) != 0) {
    vlog.error("%s", plat::SystemException("getrlimit(RLIMIT_NOFILE)", errno).text);
  } else {
    limitSaved = true;
    // Only the soft limit changes: 4096 becomes 1024, while 256 stays as it is. The untouched hard
    // limit is what lets restoreForChild raise the soft one again.
    if (savedLimit.rlim_cur > selectLimit) {
      struct rlimit lowered = savedLimit;
      lowered.rlim_cur = selectLimit;
      if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        vlog.error("%s", plat::SystemException("setrlimit(RLIMIT_NOFILE)", errno).text);
    }
  }
  // Set even after a failure above, so a failing step is logged once and not retried at each
  // creation.
  initialised = true;
}

void restoreForChild(bool restoreLimit)
{
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, nullptr);

  if (limitSaved && restoreLimit) {
    struct rlimit current;
    // Read afresh so that the hard limit in force now is passed back unchanged and only the soft
    // value is replaced.
    if (getrlimit(RLIMIT_NOFILE, &current) == 0) {
      current.rlim_cur = savedLimit.rlim_cur;
      setrlimit(RLIMIT_NOFILE, &current);
    }
  }
}

int closeFd(int fd)
{
  return close(fd);
}

int descriptorTableEnd()
{
  const rlim_t most = 1 << 20;
  struct rlimit limit;
  // An unlimited hard limit also ends up at the cap, which keeps the result within int.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max > most)
    return static_cast<int>(most);
  return static_cast<int>(limit.rlim_max);
}

bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure)
{
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0)
    return false;
  flags = inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
  if (fcntl(fd, F_SETFD, flags) == 0)
    return true;
  if (closeOnFailure)
    closeKeepingErrno(fd);
  return false;
}

void setInheritable(int fd, bool inheritable, bool closeOnFailure)
{
  if (!trySetInheritable(fd, inheritable, closeOnFailure))
    throw plat::SystemException("setInheritable", errno);
}

bool getInheritable(int fd)
{
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0)
    throw plat::SystemException("getInheritable", errno);
  return !(flags & FD_CLOEXEC);
}

void setBlocking(int fd, bool blocking)
{
  if (fcntl(fd, F_SETFL, blocking ? 0 : O_NONBLOCK) < 0)
    throw plat::SystemException("setBlocking", errno);
}

int tryCreateSocket(int family, int type, int protocol)
{
  initSocketUtil();
  for (;;) {
    // Remembers which form this pass used. A refusal of the flag clears the shared setting and
    // loops once more; the second pass runs without it, so its errors go straight to the caller.
    bool withFlag = cloexecFlagSupported;
    int fd = socket(family, withFlag ? type | SOCK_CLOEXEC : type, protocol);
    if (fd < 0) {
      if (withFlag && (errno == EINVAL || errno == EPROTONOSUPPORT)) {
        cloexecFlagSupported = false;
        continue;
      }
      return -1;
    }
    if (!withFlag && !trySetInheritable(fd, false, true))
      return -1;
    return fd;
  }
}

void createSocketPair(int fds[2])
{
  initSocketUtil();
  for (;;) {
    bool withFlag = cloexecFlagSupported;
    if (socketpair(AF_UNIX, withFlag ? SOCK_STREAM | SOCK_CLOEXEC : SOCK_STREAM, 0, fds) != 0) {
      if (withFlag && (errno == EINVAL || errno == EPROTONOSUPPORT)) {
        cloexecFlagSupported = false;
        continue;
      }
      throw plat::SystemException("socketpair", errno);
    }
    if (!withFlag)
      setPairCloexec(fds);
    return;
  }
}

void createPipe(int fds[2])
{
  initSocketUtil();
  // The choice depends only on whether the function was found; an error from pipe2 itself is final
  // and doesn't lead to the plain call.
  if (Pipe2Fn fn = pipe2Fn()) {
    if (fn(fds, O_CLOEXEC) != 0)
      throw plat::SystemException("pipe2", errno);
    return;
  }
  if (pipe(fds) != 0)
    throw plat::SystemException("pipe", errno);
  setPairCloexec(fds);
}

bool tryDupTo(int fd, int newFd)
{
  // dup2 would accept equal numbers and do nothing, whereas dup3 refuses them. Testing first gives
  // both routes the same answer.
  if (fd == newFd) {
    errno = EINVAL;
    return false;
  }
  // Straight to the kernel: a C library may lack the wrapper while the
  // kernel has the call.
  if (syscall(SYS_dup3, fd, newFd, O_CLOEXEC) >= 0)
    return true;
  if (errno != ENOSYS)
    return false;
  if (dup2(fd, newFd) < 0)
    return false;
  // dup2 leaves close-on-exec clear on the new descriptor, so it has to be set afterwards.
  return trySetInheritable(newFd, false, true);
}

void dupTo(int fd, int newFd)
{
  if (!tryDupTo(fd, newFd))
    throw plat::SystemException("dup2", errno);
}

int dupCloexec(int fd)
{
  if (dupfdCloexecSupported) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0)
      return copy;
    int err = errno;
    if (err == EBADF) {
      // Some kernels answer an unknown command with EBADF rather than
      // EINVAL; a plain dup that works tells the two apart.
      copy = dup(fd);
      if (copy >= 0) {
        setInheritable(copy, false, true);
        dupfdCloexecSupported = false;
        return copy;
      }
      // The plain dup failed too, so its error is the one reported: a descriptor that really is
      // closed gives EBADF here and throws below.
      err = errno;
    }
    if (err != EINVAL)
      throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", err);
    dupfdCloexecSupported = false;
  }
  int copy = dup(fd);
  if (copy < 0)
    throw plat::SystemException("dup", errno);
  setInheritable(copy, false, true);
  return copy;
}

int acceptConnection(int listenFd)
{
  int fd;
  if (Accept4Fn fn = accept4Fn()) {
    do {
      fd = fn(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  } else {
    union {
      struct sockaddr sa;
      char bytes[128];
    } addr;
    do {
      // accept overwrites the length, so it is set again for each attempt. The peer's address
      // itself is discarded.
      socklen_t len = sizeof(addr);
      fd = accept(listenFd, &addr.sa, &len);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
      setInheritable(fd, false, true);
  }
  if (fd >= 0)
    return fd;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPERM)
    return -1;
  throw plat::SystemException("accept", errno);
}

void setReceiveBufferSize(int fd, int bytes)
{
  int current = 0;
  socklen_t len = sizeof(current);
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) != 0)
    throw plat::SystemException("getsockopt(SO_RCVBUF)", errno);

  // Halves the request until the kernel accepts it or it no longer exceeds the present size. With
  // 212992 in place and 1048576 asked for, repeated shortages try 524288 and 262144, then stop at
  // 131072. Requiring a positive current size guarantees that the halving ends.
  while (bytes > current && current > 0) {
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0) {
      // Read back because the kernel may grant a different size from the one requested.
      len = sizeof(current);
      if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &len) != 0)
        throw plat::SystemException("getsockopt(SO_RCVBUF)", errno);
      break;
    }
    if (errno != ENOMEM && errno != ENOBUFS)
      throw plat::SystemException("setsockopt(SO_RCVBUF)", errno);
    bytes /= 2;
  }
  vlog.debug("Using receive buffer size of %d KiB", current / 1024);
}

// ---------------------------------------------------------------------------
// Connecting and binding to an IP address (io::IpInfo).

#include <netinet/in.h>

#include "lib1/io/IpInfo.h"

void connectSocket(int fd, const io::IpInfo& addr)
{
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(addr.addr.data);
  int rv;
  do {
    rv = connect(fd, sa, (socklen_t)addr.addr.length);
  } while (rv != 0 && errno == EINTR);
  if (rv != 0 && errno != EINPROGRESS)
    throw plat::SystemException("connect", errno);
}

int createConnectedSocket(const io::IpInfo& addr, int type, bool blocking)
{
  int fd = tryCreateSocket(addr.family(), type, 0);
  if (fd < 0)
    throw plat::SystemException("socket", errno);
  try {
    // Must come before connecting, or connect itself would wait.
    if (!blocking)
      setBlocking(fd, false);
    connectSocket(fd, addr);
  } catch (...) {
    // The exception already carries its error code, so close can't alter what is reported.
    close(fd);
    throw;
  }
  return fd;
}

int createBoundSocket(const io::IpInfo& addr, int type)
{
  int fd = tryCreateSocket(addr.family(), type, 0);
  if (fd < 0)
    throw plat::SystemException("socket", errno);
  try {
    int one = 1;
    // Both options are set before bind, since they influence whether the address can be taken.
    if (type == SOCK_STREAM && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
      throw plat::SystemException("setsockopt", errno);
    if (addr.family() == AF_INET6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0)
      vlog.debug("%s", plat::SystemException("setsockopt(IPV6_V6ONLY)", errno).text);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(addr.addr.data);
    if (bind(fd, sa, (socklen_t)addr.addr.length) != 0)
      throw plat::SystemException("bind", errno);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}
