/*
 * Queues escaped lines in one string and passes it on through writeSome, which removes just the
 * bytes taken; deliver stops once the output is full, while drain goes on until the queue is empty
 * or the output fails.
 */
#include "standin-core/ResultLine.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

ResultOutput::ResultOutput(int fd) : fd(fd) {}

void ResultOutput::line(const std::string& text)
{
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would compare below 0x20 and be escaped.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      pending += escaped;
    } else {
      pending += ch;
    }
  }
  pending += '\n';
  deliver();
}

void ResultOutput::deliver()
{
  while (!pending.empty() && writeSome(false)) {
  }
}

void ResultOutput::drain()
{
  while (!pending.empty() && writeSome(true)) {
  }
}

bool ResultOutput::writeSome(bool wait)
{
  pollfd p = {fd, POLLOUT, 0};
  int ready = poll(&p, 1, wait ? -1 : 0);
  if (ready < 0 && errno == EINTR)
    return true;
  if (ready == 0)
    return false;
  if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) {
    pending.clear();
    return false;
  }
  // Once poll has seen room, a pipe takes PIPE_BUF bytes without waiting,
  // and a socket is asked not to wait.
  size_t chunk = std::min(pending.size(), static_cast<size_t>(PIPE_BUF));
  ssize_t n = ::send(fd, pending.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK)
    n = ::write(fd, pending.data(), chunk);
  if (n < 0) {
    // An interrupted call is tried again at once; a full output ends deliver, but sends drain back
    // to wait in poll.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
      return errno == EINTR || wait;
    pending.clear();
    return false;
  }
  pending.erase(0, static_cast<size_t>(n));
  return true;
}
