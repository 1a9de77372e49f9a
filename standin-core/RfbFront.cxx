#include "standin-core/RfbFront.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib1/io/IpInfo.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "standin-core/RawEncoder.h"
#include "standin-core/RfbClient.h"

RfbFront::RfbFront(io::MsgIpc* link_, FILE* out_)
  : link(link_), out(out_), listenFd(-1), serial(0)
{
  RawEncoder::registerRaw();
}

RfbFront::~RfbFront()
{
  for (RfbClient* client : clients)
    delete client;
  if (listenFd >= 0)
    closeFd(listenFd);
}

std::string RfbFront::listenOn(const char* address, int port)
{
  io::IpInfo addr(address, port);
  int fd = createBoundSocket(addr, SOCK_STREAM);
  if (::listen(fd, 16) != 0) {
    int err = errno;
    closeFd(fd);
    throw plat::SystemException("listen", err);
  }
  setBlocking(fd, false);
  listenFd = fd;
  io::IpInfo bound(fd, true);
  return bound.endpointText();
}

void RfbFront::addPollFds(std::vector<pollfd>& fds) const
{
  fds.push_back({listenFd, POLLIN, 0});
  for (RfbClient* client : clients)
    fds.push_back({client->getFd(), POLLIN, 0});
}

void RfbFront::handle(const std::vector<pollfd>& fds, size_t first)
{
  // The clients as they were when the descriptors were added; a client
  // accepted now waits for the next pass.
  std::vector<RfbClient*> polled(clients);
  for (size_t i = 0; i < polled.size(); i++) {
    if (!fds[first + 1 + i].revents)
      continue;
    RfbClient* client = polled[i];
    if (!client->run()) {
      clients.erase(std::find(clients.begin(), clients.end(), client));
      delete client;
    }
  }
  if (fds[first].revents & POLLIN)
    acceptClient();
}

void RfbFront::acceptClient()
{
  int fd = acceptConnection(listenFd);
  if (fd < 0)
    return;
  setBlocking(fd, false);
  std::string peer = io::IpInfo(fd, false).endpointText();
  RfbClient* client = new RfbClient(fd, peer, ++serial, link, &security, out);
  if (client->begin())
    clients.push_back(client);
  else
    delete client;
}
