// The descriptor transport on a unix-domain socket, the probe that tells
// whether anybody listens on a socket path, and the decoder of child wait
// statuses.

#ifndef LIB1_OS_UNIX_UNIXIO_H
#define LIB1_OS_UNIX_UNIXIO_H

#include <sys/types.h>

#include "lib1/io/FdIo.h"
#include "lib1/plat/String.h"

namespace os {

class UnixIo : public io::FdIo {
public:
  // With fd < 0 connects to `path` (blocking) as a client; otherwise takes
  // over fd, an accepted or inherited socket, as a server. Either way the
  // transport owns the descriptor and carries the flag "secureTransport".
  UnixIo(const char* path, int fd, bool datagram);
  ~UnixIo() override;

  // A connected close-on-exec socket. A path longer than 107 bytes throws
  // plat::SystemException "UnixIo" (ENAMETOOLONG) before any socket exists;
  // otherwise "socket", "setBlocking" or "connect".
  static int connectPath(const char* path, bool datagram, bool nonBlocking);
  // True when somebody accepts connections on `path`: a listener, or a
  // stream listener whose backlog is full. False when nothing answers there
  // (ECONNREFUSED, ENOENT, EDESTADDRREQ); other failures are thrown.
  static bool probe(const char* path, bool datagram);

  // "[unix:<path>]" of the peer's bound path, or "" for an unnamed or
  // abstract peer. Never throws.
  const char* peerName() override;
  // The peer's user ID; throws plat::SystemException "getpeereid".
  unsigned peerUid();

private:
  plat::String peerNameText;
};

// SO_PEERCRED: 0 with the peer's IDs, or -1 with errno.
int getPeerCredentials(int fd, uid_t* uid, gid_t* gid);
bool peerCredentialsSupported();
// "[unix:" + the path's components, each escaped as endpoint text, + "]".
plat::String formatPeerName(const char* path);
// A wait status as one number: the exit code, minus the signal number for a
// child killed by a signal, -1 for anything else.
int exitCodeFromStatus(int status);

}  // namespace os

#endif
