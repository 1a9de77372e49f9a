// Fuzz target for the root coprocess's "gss" reader: every input is the body
// of one "gss" request from the unprivileged side, which the coprocess must
// answer with exactly one well-formed "gssResult" whatever the bytes.
//
// The acceptor works with the tests' stand-in GSSAPI library, whose client
// tokens are small scripts ("ok:alice@EX.TEST" completes a context,
// "continue" asks for another token, "fail:N" fails; see
// tests/libs/sso/standin/GssStandIn.cxx). Before each input the harness opens
// context 1, so that a token step on it reaches the library and its success
// replies. The binding checks who can change the library and its
// directories, so the process runs in a mount namespace of its own with a
// copy of the stand-in under an empty /var/run; it refuses to run where it
// cannot have one. A broken property aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "fuzz/support/FuzzSandbox.h"
#include "fuzz/support/MemTransport.h"
#include "libs/sso/unix/GssApi.h"
#include "libs/sso/unix/GssMessages.h"
#include "libs/sso/unix/RootCoprocessGss.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "GssFuzz: %s\n", what);
    std::abort();
  }
}

const char* const library = "/var/run/gss-standin.so";

// The request as the unprivileged side frames it.
void frame(const uint8_t* body, size_t size, rdr::MemOutStream& wire)
{
  rdr::OutStreamV4 os(&wire);
  os.startMsg();
  os.writeString8(sso::gssMsg);
  if (size)
    os.writeBytes(body, static_cast<int>(size));
  os.endMsg(false);
}

// The bodies of the replies, each named "gssResult".
std::vector<std::string> replyBodies(const uint8_t* data, int len)
{
  std::vector<std::string> bodies;
  rdr::MemInStream raw(data, len);
  rdr::InStreamV4 is(&raw);
  while (!raw.atEnd()) {
    check(is.startMsg(true), "a reply cut short");
    char name[256];
    is.readString8Into(name);
    check(std::strcmp(name, sso::gssResultMsg) == 0, "reply has the wrong name");
    std::string body;
    while (!is.atEnd())
      body += static_cast<char>(is.readU8());
    is.endMsg();
    bodies.push_back(body);
  }
  return bodies;
}

uint32_t u32At(const std::string& s, size_t at)
{
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// A string of the reply at *at, of at most max bytes; false when it does not
// fit the body.
bool str32At(const std::string& reply, size_t* at, uint32_t max)
{
  if (reply.size() - *at < 4)
    return false;
  uint32_t len = u32At(reply, *at);
  *at += 4;
  if (len > max || reply.size() - *at < len)
    return false;
  *at += len;
  return true;
}

void checkReply(const uint8_t* request, size_t size, const std::string& reply)
{
  check(!reply.empty(), "empty reply");
  int op = static_cast<uint8_t>(reply[0]);
  if (op == sso::gssOpError) {
    check(reply.size() >= 5, "error reply without its length");
    uint32_t len = u32At(reply, 1);
    check(len <= 255 && reply.size() == 5 + len, "error text length is wrong");
    std::string text = reply.substr(5);
    check(!text.empty(), "error reply without a text");
    if (size == 0)
      check(text == "End of message", "empty request not reported as such");
    else if (request[0] < sso::gssOpNewContext || request[0] > sso::gssOpStep)
      check(text == "Bad msg " + std::to_string(request[0]), "unknown operation not reported");
    return;
  }
  check(size > 0 && op == request[0], "a success reply for another operation");
  switch (op) {
  case sso::gssOpNewContext:
    // Context 1 is the harness's.
    check(reply.size() == 5 && u32At(reply, 1) == 2, "new context other than 2");
    break;
  case sso::gssOpDeleteContext:
    check(reply.size() == 1, "delete reply with a body");
    check(size >= 5 && u32At(std::string(request, request + 5), 1) == 1,
          "deleted a context that does not exist");
    break;
  case sso::gssOpStep: {
    check(reply.size() >= 4, "step reply cut short");
    size_t at = 3 + ((uint32_t(uint8_t(reply[1])) << 8) | uint8_t(reply[2]));
    check(at < reply.size(), "step reply without its complete byte");
    int complete = static_cast<uint8_t>(reply[at++]);
    if (complete == 1) {
      check(str32At(reply, &at, sso::gssMaxNameLength), "principal too long or cut short");
      check(str32At(reply, &at, sso::gssMaxNameLength), "user too long or cut short");
      check(at < reply.size(), "no note count");
      int notes = static_cast<uint8_t>(reply[at++]);
      check(notes <= 3, "more than three notes");
      for (int i = 0; i < notes; i++)
        check(str32At(reply, &at, sso::gssMaxMessageLength), "note too long or cut short");
    } else {
      check(complete == 0, "complete byte other than 0 or 1");
    }
    check(at == reply.size(), "step reply of the wrong length");
    break;
  }
  default:
    check(false, "unknown reply operation");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool sandboxed = false;
  if (!sandboxed) {
    fuzzsupport::enterSandbox({{"/var/run", "0755"}}, {{GSS_STANDIN, library}});
    sso::GssApi::dllPath_ = library;
    sandboxed = true;
  }
  if (size > (1 << 17))
    return 0;

  const uint8_t newContext[] = {sso::gssOpNewContext};
  rdr::MemOutStream wire;
  frame(newContext, sizeof(newContext), wire);
  frame(data, size, wire);
  fuzzsupport::MemTransport* transport = new fuzzsupport::MemTransport(wire.data(), wire.length());
  std::vector<std::string> replies;
  {
    io::MsgIpc channel(nullptr, "RootCoprocess", true);
    channel.accept(transport);
    sso::RootCoprocessGss gss(&channel);
    // The reader answers every failure itself: nothing may reach the loop.
    try {
      channel.readMessage();
      channel.readMessage();
    } catch (plat::Exception& e) {
      std::fprintf(stderr, "GssFuzz: %s\n", e.text);
      std::abort();
    }
    replies = replyBodies(transport->output.data(), transport->output.length());
  }
  check(replies.size() == 2, "not one reply per request");
  check(replies[0] == std::string("\1\0\0\0\1", 5), "the harness's context is not 1");
  checkReply(data, size, replies[1]);
  return 0;
}
