/*
 * Sets up a loopback socket that already listens when the constructor returns, so a client may
 * connect to port before the test calls accept.
 */
#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

LoopbackListener::LoopbackListener() : port(0)
{
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  // sin_port stays 0, which lets the kernel pick a free port; getsockname below reads the choice
  // back into addr.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "listener: " << strerror(errno);
    return;
  }
  port = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener()
{
  if (fd >= 0)
    close(fd);
}

int LoopbackListener::accept(int seconds)
{
  if (fd < 0)
    return -1;
  // Polling first bounds the wait, which accept4 on this blocking socket would not do.
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) != 1)
    return -1;
  return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace testsupport
