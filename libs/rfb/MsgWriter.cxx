/*
 * Builds each message in the same order: startMsg yields the stream, the fields go to that stream
 * and endMsg closes the frame. The complete messages pass true to endMsg to ask for a flush, while
 * an extension message stays open for its caller to finish.
 */
#include "libs/rfb/MsgWriter.h"

#include "lib1/plat/String.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/Connection.h"

namespace rfb {

namespace {

enum { msgExtensionEnable = 17, msgExtension = 18, msgClose = 19, msgSync = 20 };

}  // namespace

MsgWriter::MsgWriter(Connection* conn_, rdr::OutStream* os_) : conn(conn_), os(os_) {}

void MsgWriter::writeExtensionEnable(const char* name, bool enable)
{
  rdr::OutStream* out = startMsg(msgExtensionEnable);
  conn->writeWireString(*out, name);
  out->writeU8(enable ? 1 : 0);
  endMsg(true);
}

rdr::OutStream* MsgWriter::startExtensionMsg(const char* name)
{
  rdr::OutStream* out = startMsg(msgExtension);
  conn->writeWireString(*out, name);
  return out;
}

int MsgWriter::extensionMsgSpace(const char* name)
{
  // The name and 3 more bytes come off the room: 100 writable bytes and a name of length 10 leave
  // 87. A negative result becomes 0.
  int space = os->writableBytes() - plat::strLen(name) - 3;
  return space > 0 ? space : 0;
}

void MsgWriter::writeClose(const ConnClose& close)
{
  rdr::OutStream* out = startMsg(msgClose);
  conn->writeWireString(*out, close.text);
  out->writeU8((close.flags & ConnClose::PEER_BIT_1) ? 1 : 0);
  out->writeU8((close.flags & ConnClose::PEER_BIT_2) ? 1 : 0);
  conn->writeWireString(*out, close.type);
  endMsg(true);
}

void MsgWriter::writeSync(unsigned id, bool isReply)
{
  rdr::OutStream* out = startMsg(msgSync);
  out->writeU32(id);
  out->writeU8(isReply ? 1 : 0);
  endMsg(true);
}

void MsgWriter::flush()
{
  os->flush();
}

}  // namespace rfb
