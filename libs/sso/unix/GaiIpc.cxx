/*
 * Turns each acceptor operation into one request and one awaited reply over the channel. start
 * opens the message, the operation writes its fields, and await sends it and reads. The reply
 * comes in through readMsg, which leaves its results in members such as lastId, outToken and
 * complete for the operation to collect. Since these members are shared, one object handles one
 * operation at a time.
 */
#include "libs/sso/unix/GaiIpc.h"

#include <cstring>
#include <utility>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GssMessages.h"

namespace sso {

GaiIpc::GaiIpc(io::MsgIpc* channel)
    : io::MsgIpc::Reader(channel), lastId(0), outToken(false), complete(false), expectedOp(-1)
{
  channel->registerReader(gssResultMsg, this);
}

GaiIpc::~GaiIpc() {}

rdr::FramedOutStream* GaiIpc::start()
{
  if (!ipc)
    throw plat::Exception("GaiIpc: no coprocess channel");
  return ipc->startMessage(gssMsg);
}

void GaiIpc::await(rdr::FramedOutStream* os, int op)
{
  os->endMsg(true);
  expectedOp = op;
  try {
    ipc->readMessage(gssResultMsg);
  } catch (...) {
    expectedOp = -1;
    throw;
  }
  // An operation read as U8 is never -1, so outside this wait only an error reply passes the check
  // in readMsg.
  expectedOp = -1;
}

int GaiIpc::newContext()
{
  rdr::FramedOutStream* os = start();
  os->writeU8(gssOpNewContext);
  await(os, gssOpNewContext);
  return lastId;
}

void GaiIpc::deleteContext(int id)
{
  rdr::FramedOutStream* os = start();
  os->writeU8(gssOpDeleteContext);
  os->writeU32(static_cast<uint32_t>(id));
  await(os, gssOpDeleteContext);
}

bool GaiIpc::process(int id, int tokenLen, const unsigned char* token,
                     plat::MBuf<unsigned char>& out, plat::String& principal_,
                     plat::String& user_, std::vector<plat::String>& messages_)
{
  if (tokenLen < 0 || tokenLen > gssMaxTokenLength)
    throw plat::ExceptionFmt("GaiIpc: token of %d bytes cannot be sent", tokenLen);
  complete = false;
  rdr::FramedOutStream* os = start();
  os->writeU8(gssOpStep);
  os->writeU32(static_cast<uint32_t>(id));
  os->writeU16(static_cast<uint16_t>(tokenLen));
  if (tokenLen > 0)
    os->writeBytes(token, tokenLen);
  await(os, gssOpStep);

  // The bytes change hands; each buffer keeps its own wipe flag.
  out.swap(outToken);
  std::swap(out.wipe, outToken.wipe);
  // After the swap outToken holds what the caller's buffer held before, which is dropped here.
  outToken.clear();
  if (complete) {
    principal_ = std::move(principal);
    for (plat::String& m : messages)
      messages_.push_back(std::move(m));
    messages.clear();
  }
  user_ = std::move(user);
  // Both strings are set to empty after the moves, so nothing of this login reaches the next one.
  principal = plat::String();
  user = plat::String();
  return complete;
}

bool GaiIpc::readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*)
{
  int op = is->readU8();
  if (op != gssOpError && op != expectedOp)
    throw plat::ExceptionFmt("GaiIpc bad result msg %d", op);
  switch (op) {
  case gssOpNewContext:
    lastId = static_cast<int>(is->readU32());
    break;
  case gssOpDeleteContext:
    break;
  case gssOpStep: {
    int len = is->readU16();
    outToken.resize(len);
    if (len > 0) {
      const uint8_t* p = is->readBytes(outToken.data, len);
      // readBytes may hand back a pointer to other storage instead of filling the buffer given;
      // the copy is needed just then.
      if (p != outToken.data)
        std::memcpy(outToken.data, p, len);
    }
    complete = is->readU8() != 0;
    if (complete) {
      principal.adopt(is->readString(gssMaxNameLength));
      user.adopt(is->readString(gssMaxNameLength));
      int count = is->readU8();
      messages.resize(count);
      for (plat::String& m : messages)
        m.adopt(is->readString(gssMaxMessageLength));
    }
    break;
  }
  case gssOpError: {
    plat::String text;
    text.adopt(is->readString(gssMaxErrorLength));
    // Leaves by way of await, which resets expectedOp before the caller of the operation sees the
    // error.
    throw plat::Exception(text.get());
  }
  }
  return true;
}

}  // namespace sso
