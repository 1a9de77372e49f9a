/*
 * Opens or adopts one TCP socket and moves raw bytes over it, building big-endian numbers for the
 * messages that tests send. Failures come back as false or a short result, so the caller must
 * check connected, the return value or the length read. The destructor goes through closeNow,
 * which may also be called earlier.
 */
#include "tests/rido/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/Deadline.h"

namespace ridotest {

Bytes text(const std::string& s)
{
  return Bytes(s.begin(), s.end());
}

Bytes u16(unsigned v)
{
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes u32(uint32_t v)
{
  // High half first: 0x01020304 becomes u16(0x0102) and u16(0x0304), the bytes 01 02 03 04.
  return u16(v >> 16) + u16(v & 0xffff);
}

LoopbackClient::LoopbackClient(int port)
{
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

std::unique_ptr<LoopbackClient> LoopbackClient::adopt(int fd)
{
  std::unique_ptr<LoopbackClient> client(new LoopbackClient());
  client->fd = fd;
  client->connected = true;
  return client;
}

LoopbackClient::~LoopbackClient()
{
  closeNow();
}

bool LoopbackClient::send(const Bytes& b)
{
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    // The kernel may take only part of the buffer, so the next round goes on from here.
    done += static_cast<size_t>(n);
  }
  return true;
}

Bytes LoopbackClient::read(size_t n)
{
  Bytes b;
  while (b.size() < n) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, testsupport::childSeconds * 1000) != 1)
      break;
    uint8_t buf[65536];
    // Never asks for more than is still due, so later bytes stay in the socket for the next read.
    size_t want = n - b.size() < sizeof(buf) ? n - b.size() : sizeof(buf);
    ssize_t got = ::recv(fd, buf, want, 0);
    if (got <= 0)
      break;
    b.insert(b.end(), buf, buf + got);
  }
  return b;
}

bool LoopbackClient::closedByServer()
{
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, testsupport::childSeconds * 1000) != 1)
      return false;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // A reset after unread input also ends it.
    if (n <= 0)
      return true;
  }
}

void LoopbackClient::closeNow()
{
  if (fd >= 0)
    close(fd);
  // Makes a second call, such as the destructor's, do nothing.
  fd = -1;
}

int listeningPort(const std::string& line)
{
  const std::string prefix = "rfb: listening on 127.0.0.1::";
  if (line.compare(0, prefix.size(), prefix) != 0)
    return 0;
  return std::atoi(line.c_str() + prefix.size());
}

}  // namespace ridotest
