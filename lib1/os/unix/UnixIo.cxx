/*
 * Gives a unix-domain socket the descriptor transport interface and answers questions about its
 * peer. connectPath makes the client socket for both the constructor and probe, and probe passes
 * it to a short-lived UnixIo that closes it. Credentials come from the socket through
 * getPeerCredentials, while peerName formats the peer's address once and then serves it from
 * peerNameText. exitCodeFromStatus stands apart and touches no socket.
 */
#include "lib1/os/unix/UnixIo.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib1/io/Endpoint.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace os {

namespace {

// The longest path that fits sun_path with its terminating zero.
const size_t maxPathLen = sizeof(((sockaddr_un*)nullptr)->sun_path) - 1;

}  // namespace

// path may be null only when fd is given, since connectPath takes its length.
UnixIo::UnixIo(const char* path, int fd, bool datagram)
  : io::FdIo(fd >= 0 ? fd : connectPath(path, datagram, false), true, false, -1, -1, true)
{
  // The parameter stays negative after a connect, so it still tells the two cases apart.
  const char* role = fd >= 0 ? "server" : "client";
  flags.insert(plat::String("secureTransport"));
  const char* pathText = path ? path : "anon";
  uid_t uid;
  gid_t gid;
  if (peerCredentialsSupported() && getPeerCredentials(getFd(), &uid, &gid) == 0)
    desc.appendf("<unix-%s-%s-uid-%d>", role, pathText, (int)uid);
  else
    desc.appendf("<unix-%s-%s>", role, pathText);
}

UnixIo::~UnixIo() {}

int UnixIo::connectPath(const char* path, bool datagram, bool nonBlocking)
{
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  if (strlen(path) > maxPathLen)
    throw plat::SystemException("UnixIo", ENAMETOOLONG);
  memcpy(sa.sun_path, path, strlen(path));

  int fd = tryCreateSocket(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0)
    throw plat::SystemException("socket", errno);
  if (nonBlocking) {
    try {
      setBlocking(fd, false);
    } catch (...) {
      close(fd);
      throw;
    }
  }
  int rv;
  do {
    rv = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } while (rv != 0 && errno == EINTR);
  if (rv != 0) {
    // close may overwrite errno, so the reason is kept first.
    int err = errno;
    close(fd);
    throw plat::SystemException("connect", err);
  }
  return fd;
}

bool UnixIo::probe(const char* path, bool datagram)
{
  try {
    // A stream probe does not wait for a busy listener to accept.
    int fd = connectPath(path, datagram, !datagram);
    UnixIo closing(path, fd, datagram);
    return true;
  } catch (plat::SystemException& e) {
    if (e.error == ECONNREFUSED || e.error == ENOENT || e.error == EDESTADDRREQ)
      return false;
    // The listener exists; its backlog is full.
    if (e.error == EAGAIN && !datagram)
      return true;
    throw;
  }
}

const char* UnixIo::peerName()
{
  if (peerNameText.get() && *peerNameText.get())
    return peerNameText.get();
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  socklen_t len = sizeof(sa);
  // A length of 2 covers just the address family, so the peer has no name; an abstract name begins
  // with a zero byte and fails the slash test.
  if (getpeername(getFd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || len <= 2 ||
      sa.sun_path[0] != '/')
    return "";
  // One byte longer than sun_path, which may arrive full and without a terminating zero.
  char path[sizeof(sa.sun_path) + 1];
  memcpy(path, sa.sun_path, sizeof(sa.sun_path));
  path[sizeof(sa.sun_path)] = 0;
  try {
    peerNameText = formatPeerName(path);
  } catch (...) {
    return "";
  }
  return peerNameText.get();
}

unsigned UnixIo::peerUid()
{
  uid_t uid;
  gid_t gid;
  if (getPeerCredentials(getFd(), &uid, &gid) != 0)
    throw plat::SystemException("getpeereid", errno);
  return uid;
}

int getPeerCredentials(int fd, uid_t* uid, gid_t* gid)
{
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return -1;
  if (len != sizeof(cred)) {
    errno = EINVAL;
    return -1;
  }
  *uid = cred.uid;
  *gid = cred.gid;
  return 0;
}

bool peerCredentialsSupported()
{
  return true;
}

plat::String formatPeerName(const char* path)
{
  plat::DString out;
  out.append("[unix:");
  plat::String copy(path);
  char* cursor = copy.buf;
  while (char* part = plat::strSplit(&cursor, '/')) {
    // Escaping part by part leaves the separating slashes plain; cursor is still set while another
    // part follows, so no slash is added after the last.
    out.append(io::escapeEndpoint(part).get());
    if (cursor)
      out.append("/");
  }
  out.append("]");
  plat::String s;
  s.adopt(out.takeBuf());
  return s;
}

int exitCodeFromStatus(int status)
{
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // An exit code of 3 gives 3 and death by signal 9 gives -9; a stopped child matches neither test
  // and gives -1.
  if (WIFSIGNALED(status) && WTERMSIG(status) >= 1 && WTERMSIG(status) <= 126)
    return -WTERMSIG(status);
  return -1;
}

}  // namespace os
