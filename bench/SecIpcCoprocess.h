// The coprocess side of the security-phase benchmarks: a forked child that
// serves "SecIpc" as the root coprocess does (an svr::SecIpcSConn for each
// request, on the registries that the benchmark made before the fork) over
// a socket pair and the named-message channel, until the channel ends.
// This process keeps the X server's end, from which it sends the requests
// and relay messages and collects the bodies that come back.

#ifndef BENCH_SECIPCCOPROCESS_H
#define BENCH_SECIPCCOPROCESS_H

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcSConn.h"
#include "tests/libs/svr/support/StreamBytes.h"

namespace benchsecipc {

using svrtest::Bytes;

// The registries that every request of the child fills in.
struct Registries {
  rfbsec::SSecTypeFactoryMgr* types;
  rfbsec::SCipherFactoryMgr* ciphers;
  rfbsec::SAuthFactoryMgr* auths;
};

class SecIpcReader : public io::MsgIpc::Reader {
public:
  SecIpcReader(io::MsgIpc* ch, const Registries& r) : io::MsgIpc::Reader(ch), r(r)
  {
    ch->registerReader(svr::secIpcMsg, this);
  }
  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc* ch) override
  {
    new svr::SecIpcSConn(ch, in, r.types, r.ciphers, r.auths);
    return true;
  }

private:
  Registries r;
};

// The bodies of the messages that arrive under one name.
class Bodies : public io::MsgIpc::Reader {
public:
  Bodies(io::MsgIpc* ch, const char* name) : io::MsgIpc::Reader(ch)
  {
    ch->registerReader(name, this);
  }
  bool readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*) override
  {
    bodies.push_back(svrtest::restOf(in));
    return true;
  }
  std::vector<Bytes> bodies;
};

// The child, serving until the channel ends.
struct Coprocess {
  explicit Coprocess(const Registries& r)
    : Coprocess([&r](io::MsgIpc* ch) {
        SecIpcReader reader(ch, r);
        for (;;)
          ch->readMessage();
      })
  {
  }
  // The child runs `serve` on its end of the channel until it throws.
  explicit Coprocess(const std::function<void(io::MsgIpc*)>& serve)
  {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      std::abort();
    pid = fork();
    if (pid < 0)
      std::abort();
    if (pid == 0) {
      close(sv[0]);
      io::MsgIpc ch(nullptr, "RootCoprocess", true);
      ch.accept(new io::FdIo(sv[1], true, false, -1, -1, true));
      try {
        serve(&ch);
      } catch (plat::Exception&) {
      }
      _exit(0);
    }
    close(sv[1]);
    channel.reset(new io::MsgIpc(nullptr, "root", true));
    channel->accept(new io::FdIo(sv[0], true, false, -1, -1, true));
  }
  ~Coprocess()
  {
    channel.reset();
    waitpid(pid, nullptr, 0);
  }

  pid_t pid;
  std::unique_ptr<io::MsgIpc> channel;
};

// The body of a "SecIpc" request for a connection that agreed on
// major.minor, offering the given security types and cipher suites.
inline Bytes secIpcRequest(const char* replyName, int major, int minor, const rfb::U16List& types,
                           const rfb::U16List& suites = {})
{
  rdr::MemOutStream out;
  out.writeString8(replyName);
  rfb::Connection record(nullptr);
  record.majorVersion = record.sentMajor = record.peerMajor = major;
  record.minorVersion = record.sentMinor = record.peerMinor = minor;
  record.serialize(out);
  io::Io::writeFlags(&out, std::set<plat::String>());
  types.write(out);
  rfb::U16List().write(out);
  suites.write(out);
  rfb::U16List().write(out);
  rfb::U16List().write(out);
  return Bytes(out.data(), out.data() + out.length());
}

inline void send(io::MsgIpc* ch, const char* name, const Bytes& body)
{
  rdr::FramedOutStream* out = ch->startMessage(name);
  out->writeBytes(body.data(), static_cast<int>(body.size()));
  out->endMsg(true);
}

}  // namespace benchsecipc

#endif
