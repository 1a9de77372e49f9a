#include "standin-core/RfbFront.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "lib1/io/IpInfo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "standin-core/CoprocessLink.h"
#include "standin-core/RawEncoder.h"
#include "standin-core/ResultLine.h"
#include "standin-core/RfbClient.h"

RfbFront::RfbFront(io::MsgIpc* link_, ResultOutput* out_)
  : link(link_), out(out_), listenFd(-1), serial(0), linkFailed(false), acceptPaused(false),
    acceptFailureSaid(false), refusedAccepts(0)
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

CoprocessLink* RfbFront::transport() const
{
  return link && !linkFailed ? dynamic_cast<CoprocessLink*>(link->getIo()) : nullptr;
}

int RfbFront::linkFd() const
{
  CoprocessLink* t = transport();
  return t ? t->getFd() : -1;
}

bool RfbFront::linkBuffered() const
{
  CoprocessLink* t = transport();
  return link && !linkFailed && (link->inputBuffered() || (t && t->inputWaiting()));
}

size_t RfbFront::rootRoom() const
{
  CoprocessLink* t = transport();
  if (!t)
    return SIZE_MAX;
  size_t queued = t->queued();
  return queued < rootQueueLimit ? rootQueueLimit - queued : 0;
}

bool RfbFront::pending() const
{
  size_t room = rootRoom();
  return linkBuffered() || std::any_of(clients.begin(), clients.end(), [room](RfbClient* c) {
           return c->hasAnswer() || c->inputWaits(room);
         });
}

int RfbFront::addPollFds(std::vector<pollfd>& fds)
{
  typedef std::chrono::steady_clock Clock;
  Clock::time_point now = Clock::now();
  if (acceptPaused && now >= acceptResumes)
    acceptPaused = false;
  fds.push_back({acceptPaused ? -1 : listenFd, POLLIN, 0});
  // The answers to the relay messages under way, and room for what is
  // queued for root.
  CoprocessLink* t = transport();
  fds.push_back({linkFd(), static_cast<short>(POLLIN | (t && t->queued() ? POLLOUT : 0)), 0});
  // While root has much to read, clients whose bytes would go to it are not
  // polled for them, so that the core sleeps until root reads. So do
  // clients whose own queue is long.
  size_t room = rootRoom();
  int timeoutMs = -1;
  for (RfbClient* client : clients) {
    bool wanted = client->waitsForClient() &&
                  (!client->writesToLink() || client->fitsForRoot(room)) &&
                  !client->queueFull();
    short events = static_cast<short>((wanted ? POLLIN : 0) | (client->queued() ? POLLOUT : 0));
    fds.push_back({events ? client->getFd() : -1, events, 0});
    // Nothing else may wake a quiet core: it wakes itself when the first
    // client that takes nothing is to be given up.
    int givenUp = client->msUntilGivenUp();
    if (givenUp >= 0 && (timeoutMs < 0 || givenUp < timeoutMs))
      timeoutMs = givenUp;
  }
  if (pending())
    return 0;
  if (acceptPaused) {
    // Rounded up, so that the pause is over when poll returns.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        acceptResumes - now + std::chrono::microseconds(999));
    int resumeMs = static_cast<int>(left.count());
    if (timeoutMs < 0 || resumeMs < timeoutMs)
      timeoutMs = resumeMs;
  }
  return timeoutMs;
}

void RfbFront::handle(const std::vector<pollfd>& fds, size_t first)
{
  // The clients as they were when the descriptors were added; a client
  // accepted now waits for the next pass.
  std::vector<RfbClient*> polled(clients);
  short linkEvents = fds[first + 1].revents;
  if (linkEvents & (POLLOUT | POLLERR | POLLHUP))
    sendToRoot();
  if ((linkEvents & (POLLIN | POLLERR | POLLHUP)) || linkBuffered())
    readLink();
  for (size_t i = 0; i < polled.size(); i++) {
    RfbClient* client = polled[i];
    // One that another has ended meanwhile is gone.
    if (std::find(clients.begin(), clients.end(), client) == clients.end())
      continue;
    short revents = fds[first + 2 + i].revents;
    if (client->queued() && !client->deliver(revents & (POLLOUT | POLLERR | POLLHUP))) {
      drop(client);
      continue;
    }
    // Asked for each client: each relay adds to the queue.
    size_t room = rootRoom();
    if ((revents & ~POLLOUT) || client->hasAnswer() || client->inputWaits(room))
      runClient(client, room);
  }
  if (fds[first].revents & POLLIN)
    acceptClient();
}

void RfbFront::sendToRoot()
{
  CoprocessLink* t = transport();
  if (!t)
    return;
  try {
    t->deliver();
  } catch (plat::Exception&) {
    linkLost();
  }
}

void RfbFront::readLink()
{
  if (linkFailed)
    return;
  try {
    do
      link->readMessage();
    while (linkBuffered());
  } catch (plat::Exception&) {
    linkLost();
  }
}

void RfbFront::linkLost()
{
  // A link that has failed is not waited on again, and the clients that
  // have yet to finish their security phase through it end.
  linkFailed = true;
  std::vector<RfbClient*> all(clients);
  for (RfbClient* client : all)
    if (!client->linkGone())
      drop(client);
}

void RfbFront::runClient(RfbClient* client, size_t room)
{
  if (!client->run(room))
    drop(client);
}

void RfbFront::drop(RfbClient* client)
{
  clients.erase(std::find(clients.begin(), clients.end(), client));
  delete client;
  // Its descriptor is free for the next connection.
  acceptPaused = false;
}

namespace {

// For as long as it lives, the table of descriptors ends `reserved` short
// of the limit, so that the kernel itself keeps them out of reach.
class ReserveKept {
public:
  explicit ReserveKept(rlim_t reserved) : lowered(false)
  {
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0 || saved.rlim_cur == RLIM_INFINITY)
      return;
    struct rlimit shorter = saved;
    shorter.rlim_cur = saved.rlim_cur > reserved ? saved.rlim_cur - reserved : 0;
    lowered = setrlimit(RLIMIT_NOFILE, &shorter) == 0;
  }
  // Back up to the soft limit as it was, which the hard limit allows.
  ~ReserveKept()
  {
    if (lowered)
      setrlimit(RLIMIT_NOFILE, &saved);
  }
  ReserveKept(const ReserveKept&) = delete;
  ReserveKept& operator=(const ReserveKept&) = delete;

  bool lowered;

private:
  struct rlimit saved;
};

}  // namespace

void RfbFront::acceptClient()
{
  int fd;
  int err = 0;
  bool kept;
  {
    // A client never takes one of the last descriptors: accept meets a
    // full table before them. Nothing else runs while the table ends early,
    // not even the making of an exception, which a sanitizer checks through
    // a pipe of its own.
    ReserveKept reserve(reservedFds);
    kept = reserve.lowered;
    do
      fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
      err = errno;
  }
  if (fd < 0) {
    // Gone before it was taken, or refused by a firewall rule: the next
    // one may be fine.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPERM)
      return;
    plat::SystemException e("accept", err);
    if (err == EMFILE && kept)
      e.appendf(": the last %d descriptors are kept for the core's own work",
                static_cast<int>(reservedFds));
    acceptFailed(e);
    return;
  }
  acceptFailureSaid = false;
  std::string peer;
  try {
    setBlocking(fd, false);
    peer = io::IpInfo(fd, false).endpointText();
  } catch (plat::Exception&) {
    // Reset by its peer before it was taken: there is nobody to serve or
    // to tell.
    closeFd(fd);
    return;
  }
  RfbClient* client =
      new RfbClient(fd, peer, ++serial, linkFailed ? nullptr : link, &security, out);
  if (client->begin())
    clients.push_back(client);
  else
    delete client;
}

void RfbFront::acceptFailed(const plat::SystemException& e)
{
  switch (e.error) {
  case ENETDOWN:
  case EPROTO:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
    // The network error of one connection that failed on its way in; the
    // next one may be fine.
    return;
  default:
    break;
  }
  // Out of descriptors (EMFILE, ENFILE) or memory, or a failure that the
  // next accept would meet again.
  pauseAccepting(e.text);
}

void RfbFront::pauseAccepting(const char* why)
{
  // The connection stays in the backlog, where poll keeps reporting it, so
  // taking it up again at once would only spin. The clients already
  // connected go on meanwhile; one that ends gives back a descriptor, and
  // after a moment other processes may have.
  acceptPaused = true;
  refusedAccepts++;
  acceptResumes = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptPauseMs);
  if (!acceptFailureSaid) {
    acceptFailureSaid = true;
    out->line(std::string("rfb: error: ") + why);
  }
}
