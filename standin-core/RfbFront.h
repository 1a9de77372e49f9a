// The stand-in core's RFB front: a listening TCP socket and the clients it
// has accepted, driven by the core's poll loop.

#ifndef STANDIN_CORE_RFBFRONT_H
#define STANDIN_CORE_RFBFRONT_H

#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin-core/StandinSecurity.h"

namespace io {
class MsgIpc;
}
class RfbClient;

class RfbFront {
public:
  // link may be null; results go to out.
  RfbFront(io::MsgIpc* link, FILE* out);
  // Ends every client, aborting the exchanges under way.
  ~RfbFront();
  RfbFront(const RfbFront&) = delete;
  RfbFront& operator=(const RfbFront&) = delete;

  // Listens on a numeric address; port 0 takes a free one. The endpoint
  // listened on, "host::port".
  std::string listenOn(const char* address, int port);

  // The descriptors to wait on, appended.
  void addPollFds(std::vector<pollfd>& fds) const;
  // Handles what poll reported for the descriptors that addPollFds added
  // from `first` on.
  void handle(const std::vector<pollfd>& fds, size_t first);
  // Whether there is work that no poll reports: bytes of the link read in
  // with an earlier message, or answers that came while the core waited
  // for the reply to a check of its own.
  bool pending() const;

  StandinSecurity security;

private:
  void acceptClient();
  // Runs it, and ends it when it has ended.
  void runClient(RfbClient* client);
  void drop(RfbClient* client);
  // The link's descriptor (-1 without one, which poll passes over), and
  // whether its stream holds bytes of a message already.
  int linkFd() const;
  bool linkBuffered() const;
  // Reads every message that has come; the answers go to their clients'
  // queues.
  void readLink();

  io::MsgIpc* link;
  FILE* out;
  int listenFd;
  unsigned serial;
  std::vector<RfbClient*> clients;
  bool linkFailed;
};

#endif
