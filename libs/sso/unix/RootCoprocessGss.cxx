/*
 * Serves the acceptor operations that arrive over the IPC channel. readMsg passes a request to
 * handle, which reads the fields, calls gai and builds the full reply in memory; after that
 * readMsg sends it as one gssResult message. A plat::Exception thrown by handle becomes an error
 * reply instead, so the requester still gets an answer. Contexts live in gai between requests and
 * are addressed by the id that the new-context reply carried.
 */
#include "libs/sso/unix/RootCoprocessGss.h"

#include <cstring>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/sso/unix/GssMessages.h"

namespace sso {

namespace {

// A reply of exactly `size` bytes, written in one array that is never
// reallocated: it may hold a token, and the array goes to a wiping buffer.
class Reply : public rdr::MemOutStream {
public:
  explicit Reply(int size) : rdr::MemOutStream(size, size) {}
  void finish(plat::MBuf<unsigned char>& reply) { takeBuffer(&reply); }
};

void checkLength(int length, int max, const char* what)
{
  // The limit itself passes: a name of 256 bytes is accepted, one of 257 is refused.
  if (length > max)
    throw plat::ExceptionFmt("gss: %s longer than %d bytes", what, max);
}

}  // namespace

RootCoprocessGss::RootCoprocessGss(io::MsgIpc* channel) : io::MsgIpc::Reader(channel)
{
  channel->registerReader(gssMsg, this);
}

RootCoprocessGss::~RootCoprocessGss() {}

bool RootCoprocessGss::readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc* channel)
{
  plat::MBuf<unsigned char> reply;
  try {
    handle(is, reply);
  } catch (plat::Exception& e) {
    int len = plat::strLen(e.text);
    // Operation byte, 4-byte length, then the text: "Bad msg 9" takes 1 + 4 + 9 = 14 bytes.
    Reply error(1 + 4 + len);
    error.writeU8(gssOpError);
    error.writeString(e.text, 0);
    error.finish(reply);
  }
  rdr::FramedOutStream* os = channel->startMessage(gssResultMsg);
  os->writeBytes(reply.data, reply.length);
  os->endMsg(true);
  return true;
}

void RootCoprocessGss::handle(rdr::InStream* is, plat::MBuf<unsigned char>& reply)
{
  int op = is->readU8();
  switch (op) {
  case gssOpNewContext: {
    // Tested before the context is made, so a refused request opens nothing.
    if (gai.contexts.size() >= static_cast<size_t>(gssMaxContexts))
      throw plat::ExceptionFmt("gss: at most %d contexts at a time", gssMaxContexts);
    int id = gai.newContext();
    Reply r(1 + 4);
    r.writeU8(gssOpNewContext);
    r.writeU32(static_cast<uint32_t>(id));
    r.finish(reply);
    return;
  }
  case gssOpDeleteContext: {
    int id = static_cast<int>(is->readU32());
    gai.deleteContext(id);
    Reply r(1);
    r.writeU8(gssOpDeleteContext);
    r.finish(reply);
    return;
  }
  case gssOpStep: {
    int id = static_cast<int>(is->readU32());
    // The 16-bit length limits the allocation below to 65535 bytes, whatever the peer sends.
    int len = is->readU16();
    plat::MBuf<unsigned char> token;
    token.resize(len);
    if (len > 0) {
      // A pointer other than token.data means the bytes lie elsewhere and still have to be copied.
      const uint8_t* p = is->readBytes(token.data, len);
      if (p != token.data)
        std::memcpy(token.data, p, len);
    }
    plat::String principal;
    plat::String user;
    std::vector<plat::String> messages;
    // token serves as input and output: afterwards it holds the reply, and token.length, not len,
    // is its size.
    bool complete = gai.process(id, len, token.data, token, principal, user, messages);

    // Nothing is cut short: what does not fit is an error.
    checkLength(token.length, gssMaxTokenLength, "output token");
    // The sums must mirror the writes below, as the reply cannot grow. A complete step with a
    // 10-byte token, principal "alice@R", user "alice" and no notes takes 14 + 11 + 9 + 1 = 35
    // bytes.
    int size = 1 + 2 + token.length + 1;
    if (complete) {
      checkLength(plat::strLen(principal.get()), gssMaxNameLength, "principal name");
      checkLength(plat::strLen(user.get()), gssMaxNameLength, "user name");
      size += 4 + plat::strLen(principal.get()) + 4 + plat::strLen(user.get()) + 1;
      // The count travels in one byte, so 256 notes would be announced as 0.
      PLAT_CHECK(messages.size() <= 255);
      for (const plat::String& m : messages) {
        checkLength(plat::strLen(m.get()), gssMaxMessageLength, "message");
        size += 4 + plat::strLen(m.get());
      }
    }
    Reply r(size);
    r.writeU8(gssOpStep);
    r.writeU16(static_cast<uint16_t>(token.length));
    if (token.length > 0)
      r.writeBytes(token.data, token.length);
    r.writeU8(complete ? 1 : 0);
    if (complete) {
      r.writeString(principal.get(), 0);
      r.writeString(user.get(), 0);
      r.writeU8(static_cast<uint8_t>(messages.size()));
      for (const plat::String& m : messages)
        r.writeString(m.get(), 0);
    }
    r.finish(reply);
    return;
  }
  default:
    throw plat::ExceptionFmt("Bad msg %d", op);
  }
}

}  // namespace sso
