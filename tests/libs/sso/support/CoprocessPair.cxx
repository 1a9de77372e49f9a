/*
 * Forks a child that serves "gss" requests over a socket pair and gives the test the other end,
 * either as an opened channel or as a bare descriptor. A request goes out as raw bytes and its
 * reply body comes back undecoded, so tests can compare exact encodings built with the helpers at
 * the end. The child serves until its stream ends, which is why finishing drops the channel before
 * it waits.
 */
#include "tests/libs/sso/support/CoprocessPair.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib1/io/FdIo.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "libs/sso/unix/RootCoprocessGss.h"
#include "tests/support/InChild.h"

namespace ssotest {

namespace {

// The message loop of the root coprocess, reduced to the "gss" reader.
[[noreturn]] void serve(int fd, const std::function<bool()>& setup)
{
  if (setup && !setup())
    _exit(2);
  try {
    io::MsgIpc ch(nullptr, "RootCoprocess", true);
    ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
    sso::RootCoprocessGss gss(&ch);
    for (;;) {
      try {
        ch.readMessage();
      } catch (rdr::EndOfStream&) {
        _exit(0);
      }
    }
  } catch (plat::Exception& e) {
    std::fprintf(stderr, "RootCoprocess: %s\n", e.text);
  }
  _exit(1);
}

// Keeps the body of the reply it is given.
class RawReply : public io::MsgIpc::Reader {
public:
  explicit RawReply(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) { ch->registerReader("gssResult", this); }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    // Takes all the bytes at hand in one step and asks the stream for more only when none are left
    // before the end of the message.
    while (!is->atEnd()) {
      if (is->getPtr() == is->getEnd())
        is->check(true, 1);
      body.insert(body.end(), is->getPtr(), is->getEnd());
      is->setPtr(is->getEnd());
    }
    return true;
  }
  Bytes body;
};

}  // namespace

CoprocessPair::~CoprocessPair()
{
  finish();
}

bool CoprocessPair::start(const std::function<bool()>& childSetup)
{
  int fd = startDetached(childSetup);
  if (fd < 0)
    return false;
  channel.reset(new io::MsgIpc(nullptr, "root", true));
  channel->accept(new io::FdIo(fd, true, false, -1, -1, true));
  return true;
}

int CoprocessPair::startDetached(const std::function<bool()>& childSetup)
{
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return -1;
  child = fork();
  if (child == 0) {
    // If the child kept a copy of the parent's end, it would never see end of stream when the
    // parent closes its own.
    close(sv[0]);
    serve(sv[1], childSetup);
  }
  close(sv[1]);
  if (child < 0) {
    close(sv[0]);
    return -1;
  }
  return sv[0];
}

Bytes CoprocessPair::request(const Bytes& body)
{
  RawReply reply(channel.get());
  rdr::FramedOutStream* os = channel->startMessage("gss");
  if (!body.empty())
    os->writeBytes(body.data(), static_cast<int>(body.size()));
  os->endMsg(true);
  channel->readMessage("gssResult");
  return reply.body;
}

int CoprocessPair::finish()
{
  // After startDetached there is no channel to drop, so the caller must close its descriptor first
  // for the child to end. A second call returns -1, which lets the destructor follow an explicit
  // finish.
  channel.reset();
  if (child <= 0)
    return -1;
  int status = testsupport::waitChild(child);
  child = -1;
  return status;
}

Bytes u32(uint32_t v)
{
  // Most significant byte first: 0x01020304 becomes 01 02 03 04.
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes u16(uint16_t v)
{
  return {uint8_t(v >> 8), uint8_t(v)};
}

Bytes text(const std::string& s)
{
  return Bytes(s.begin(), s.end());
}

Bytes str32(const std::string& s)
{
  // The length counts bytes and no terminator follows: "ab" becomes 00 00 00 02 61 62.
  return u32(static_cast<uint32_t>(s.size())) + text(s);
}

Bytes operator+(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace ssotest
