// The stand-in core's RFB front: a listening TCP socket and the clients it
// has accepted, driven by the core's poll loop.

#ifndef STANDIN_CORE_RFBFRONT_H
#define STANDIN_CORE_RFBFRONT_H

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "standin-core/StandinSecurity.h"

namespace io {
class MsgIpc;
}
namespace plat {
class SystemException;
}
class CoprocessLink;
class ResultOutput;
class RfbClient;

class RfbFront {
public:
  // link may be null; results go to out.
  RfbFront(io::MsgIpc* link, ResultOutput* out);
  // Ends every client, aborting the exchanges under way.
  ~RfbFront();
  RfbFront(const RfbFront&) = delete;
  RfbFront& operator=(const RfbFront&) = delete;

  // Listens on a numeric address; port 0 takes a free one. The endpoint
  // listened on, "host::port".
  std::string listenOn(const char* address, int port);

  // The descriptors to wait on, appended; the longest that poll may wait,
  // in milliseconds (-1: no limit).
  int addPollFds(std::vector<pollfd>& fds);
  // Handles what poll reported for the descriptors that addPollFds added
  // from `first` on.
  void handle(const std::vector<pollfd>& fds, size_t first);

  StandinSecurity security;

  size_t clientCount() const { return clients.size(); }
  // The accepts that failed for want of descriptors or memory (or for a
  // failure that the next one would meet again), each followed by a pause.
  unsigned long refused() const { return refusedAccepts; }

  // How long accepting pauses when there is no descriptor or memory for
  // another client, unless a client ends first.
  enum { acceptPauseMs = 100 };
  // Descriptors that no client may take: the core's own work needs some
  // (and so do the sanitizers of a test build, which check a pointer
  // through a pipe), and a process whose table is full can open nothing.
  enum { reservedFds = 16 };
  // Bytes queued for root that the messages of clients' bytes never take
  // it beyond: root reads one message at a time, and the queue drains only
  // as fast as it answers. Each read for root takes only what fits.
  enum { rootQueueLimit = 65536 };

private:
  // Whether there is work that no poll reports: bytes of the link read in
  // with an earlier message, or answers that came while the core waited
  // for the reply to a check of its own.
  bool pending() const;
  void acceptClient();
  void acceptFailed(const plat::SystemException& e);
  // Leaves the listening socket out of the poll for a moment, saying why
  // once until the next connection is taken.
  void pauseAccepting(const char* why);
  // Runs it, and ends it when it has ended; what it sends root adds at most
  // rootRoom bytes to the queue.
  void runClient(RfbClient* client, size_t rootRoom);
  void drop(RfbClient* client);
  // The link's transport, null without a link or once it has failed.
  CoprocessLink* transport() const;
  // The link's descriptor (-1 without one, which poll passes over), and
  // whether bytes from root wait that no poll reports.
  int linkFd() const;
  bool linkBuffered() const;
  // The bytes that the clients may still add to the queue for root.
  size_t rootRoom() const;
  // Hands root what the link takes of the queue.
  void sendToRoot();
  // Reads every message that has come; the answers go to their clients'
  // queues.
  void readLink();
  void linkLost();

  io::MsgIpc* link;
  ResultOutput* out;
  int listenFd;
  unsigned serial;
  std::vector<RfbClient*> clients;
  bool linkFailed;
  // The listening socket is left out of the poll until then, or until a
  // client ends.
  bool acceptPaused;
  std::chrono::steady_clock::time_point acceptResumes;
  // The failure has been said for the refusals since the last connection
  // accepted.
  bool acceptFailureSaid;
  unsigned long refusedAccepts;
};

#endif
