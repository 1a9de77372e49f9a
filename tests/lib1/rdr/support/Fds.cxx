#include "tests/lib1/rdr/support/Fds.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace rdrtest {

SocketPair::SocketPair()
{
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0) {
    std::perror("socketpair");
    std::abort();
  }
}

SocketPair::~SocketPair()
{
  closeEnd(0);
  closeEnd(1);
}

void SocketPair::closeEnd(int i)
{
  if (fd[i] >= 0)
    close(fd[i]);
  fd[i] = -1;
}

void setNonBlocking(int fd)
{
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

pid_t forkChild(const std::function<int()>& body)
{
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  return pid;
}

int waitChild(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

long long nowMs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace rdrtest
