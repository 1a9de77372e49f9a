#include "rido/ProbeAsUser.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"

namespace print {

void (*probeAsUserBeforeAnswer)(const char* path) = nullptr;

namespace {

// What the child does with the owner's rights. Runs between fork and
// _exit: system calls only.
struct ProbeAct {
  const char* path;
  const char* dir;
  uid_t owner;
  struct sockaddr_un name;

  void operator()(ChildAnswer* answer) const
  {
    *answer = {probe(), errno, -1};
    if (probeAsUserBeforeAnswer)
      probeAsUserBeforeAnswer(path);
  }

  // The outcome, with errno telling why when it is unknown.
  int probe() const
  {
    // The directory is opened once and everything after goes through it,
    // so that it cannot be swapped for another in between. Opened as a
    // place only, so that a directory that the owner may not read is still
    // seen for whose it is.
    int dirFd = open(dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? nobodyListens : unknown;
    int outcome = probeIn(dirFd);
    int error = errno;
    close(dirFd);
    errno = error;
    return outcome;
  }

  int probeIn(int dirFd) const
  {
    // Only a directory that the owner (or root) holds and nobody else can
    // write to can hold the owner's socket: anybody could have put one in
    // any other.
    struct stat st;
    if (fstat(dirFd, &st) != 0)
      return unknown;
    if ((st.st_uid != owner && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
      return nobodyListens;
    // A link is no socket, even to a live one.
    if (fstatat(dirFd, name.sun_path, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? nobodyListens : unknown;
    if (!S_ISSOCK(st.st_mode))
      return nobodyListens;
    if (fchdir(dirFd) != 0)
      return unknown;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return unknown;
    int outcome = unknown;
    // A listener whose backlog is full makes the connect fail with EAGAIN
    // instead of waiting.
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&name), sizeof(name)) == 0 ||
        errno == EAGAIN)
      outcome = listening;
    else if (errno == ECONNREFUSED || errno == ENOENT)
      outcome = nobodyListens;
    int error = errno;
    close(fd);
    errno = error;
    return outcome;
  }

  enum { listening, nobodyListens, unknown };
};

}  // namespace

Listener probeAsUser(const char* path, uid_t owner, const UserIdentity* identity,
                     plat::Time deadline)
{
  const char* slash = strrchr(path, '/');
  if (!slash || slash == path || strlen(slash + 1) >= sizeof(sockaddr_un::sun_path))
    return Listener::unknown;
  std::string dir(path, slash - path);
  ProbeAct act = {path, dir.c_str(), owner, {}};
  act.name.sun_family = AF_UNIX;
  strcpy(act.name.sun_path, slash + 1);
  ChildAnswer answer = {ProbeAct::unknown, 0, -1};
  try {
    if (runAsUser(identity, deadline, act, &answer) != ChildEnd::answered)
      return Listener::unknown;
  } catch (plat::SystemException&) {
    // Without a child the socket cannot be asked about.
    return Listener::unknown;
  }
  if (answer.fd >= 0)
    close(answer.fd);
  if (answer.outcome == ProbeAct::listening)
    return Listener::listening;
  if (answer.outcome == ProbeAct::nobodyListens)
    return Listener::nobody;
  return Listener::unknown;
}

}  // namespace print
