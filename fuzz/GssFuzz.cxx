// Fuzz target for the root coprocess's "gss" reader: every input is the body
// of one "gss" request from the unprivileged side, which the coprocess must
// answer with exactly one well-formed "gssResult" whatever the bytes.
//
// No GSSAPI library is configured (the link names a path that does not
// exist), so every operation that would need one fails, as it must, with an
// error reply; the request parsing and the reply building are what is
// exercised. A broken property aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/sso/unix/GssApi.h"
#include "libs/sso/unix/RootCoprocessGss.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "GssFuzz: %s\n", what);
    std::abort();
  }
}

// A transport whose input is one prepared byte block and whose output is
// kept in memory.
class MemIo : public io::Io {
public:
  MemIo(const uint8_t* data, int len) : input(data, len), output(-1, 0)
  {
    in = &input;
    out = &output;
  }
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override { delete this; }
  const char* description() override { return "<fuzz>"; }
  const char* peerName() override { return ""; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  void setTimeout(int) override {}

  rdr::MemInStream input;
  rdr::MemOutStream output;
};

// The request as the unprivileged side frames it.
void frame(const uint8_t* body, size_t size, rdr::MemOutStream& wire)
{
  rdr::OutStreamV4 os(&wire);
  os.startMsg();
  os.writeString8("gss");
  if (size)
    os.writeBytes(body, static_cast<int>(size));
  os.endMsg(false);
}

// The reply's body; exactly one message named "gssResult" was written.
std::string replyBody(const uint8_t* data, int len)
{
  rdr::MemInStream raw(data, len);
  rdr::InStreamV4 is(&raw);
  check(is.startMsg(true), "no reply");
  char name[256];
  is.readString8Into(name);
  check(std::strcmp(name, "gssResult") == 0, "reply has the wrong name");
  std::string body;
  while (!is.atEnd())
    body += static_cast<char>(is.readU8());
  is.endMsg();
  check(raw.atEnd(), "more than one reply");
  return body;
}

uint32_t u32At(const std::string& s, size_t at)
{
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

void checkReply(const uint8_t* request, size_t size, const std::string& reply)
{
  check(!reply.empty(), "empty reply");
  // Without a library nothing can succeed: every answer is an error reply
  // whose text fills the rest of the body.
  check(reply[0] == 0, "a request succeeded without a library");
  check(reply.size() >= 5, "error reply without its length");
  uint32_t len = u32At(reply, 1);
  check(len <= 255 && reply.size() == 5 + len, "error text length is wrong");
  std::string text = reply.substr(5);
  check(!text.empty(), "error reply without a text");
  if (size == 0) {
    check(text == "End of message", "empty request not reported as such");
  } else if (request[0] < 1 || request[0] > 3) {
    check(text == "Bad msg " + std::to_string(request[0]), "unknown operation not reported");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1 << 17))
    return 0;
  sso::GssApi::dllPath_ = "/nonexistent/gss-fuzz/ssolib";

  rdr::MemOutStream wire;
  frame(data, size, wire);
  MemIo* transport = new MemIo(wire.data(), wire.length());
  std::string reply;
  {
    io::MsgIpc channel(nullptr, "RootCoprocess", true);
    channel.accept(transport);
    sso::RootCoprocessGss gss(&channel);
    // The reader answers every failure itself: nothing may reach the loop.
    try {
      channel.readMessage();
    } catch (plat::Exception& e) {
      std::fprintf(stderr, "GssFuzz: %s\n", e.text);
      std::abort();
    }
    reply = replyBody(transport->output.data(), transport->output.length());
  }
  checkReply(data, size, reply);
  return 0;
}
