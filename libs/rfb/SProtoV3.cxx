/*
 * Runs the unframed RFB 3 messages as a chain of states. processNormalMsg runs readMsgType, which
 * picks a body reader, and then that reader, until stateFn is null and one message is done. The
 * writer exists only once startWriter has run.
 */
#include "libs/rfb/SProtoV3.h"

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStream.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SMsgWriterV3.h"

namespace rfb {

SProtoV3::SProtoV3(SConnection* conn_)
  : SProtoPreV5(conn_), stateFn(static_cast<StateFn>(&SProtoV3::readMsgType)), writer(nullptr)
{
  // Minor versions are rounded to a known one: 5 becomes 3, 7 stays, 9 becomes 8. versionAdjusted
  // lets start log the change.
  int m = conn->minorVersion;
  if (m < 3)
    m = 3;
  else if (m > 8)
    m = 8;
  if (m < 7)
    m = 3;
  conn->versionAdjusted = m != conn->minorVersion;
  conn->minorVersion = m;
}

SProtoV3::~SProtoV3()
{
  delete writer;
}

bool SProtoV3::processInitMsg()
{
  readClientInit();
  in->checkpoint();
  return true;
}

bool SProtoV3::processInitExtsMsg()
{
  // RFB 3 has no extension messages: the client must wait for ServerInit.
  if (available(in))
    throw ProtocolError("invalid RFB 3 init exts message");
  return false;
}

bool SProtoV3::processNormalMsg()
{
  if (!available(in))
    return false;
  try {
    for (;;) {
      // Checked after the checkpoint below, so the finished message is already consumed when true
      // is returned.
      if (!stateFn) {
        msgType = -1;
        stateFn = static_cast<StateFn>(&SProtoV3::readMsgType);
        return true;
      }
      if (!(this->*stateFn)())
        return false;
      // With the type byte behind the checkpoint, a body that blocks restarts at its own first
      // byte.
      in->checkpoint();
    }
  } catch (rdr::BlockException&) {
    return false;
  }
}

bool SProtoV3::readMsgType()
{
  msgType = in->readU8();
  if (!dispatchClientMsg())
    throw ProtocolError(1, "invalid message type %d", msgType);
  return true;
}

bool SProtoV3::storeStateFn(StateFn fn)
{
  stateFn = fn;
  return true;
}

SMsgWriter* SProtoV3::getWriter()
{
  return writer;
}

void SProtoV3::inStreamChanged()
{
  in = conn->is;
}

void SProtoV3::outStreamChanged()
{
  if (writer)
    writer->setOutStream(conn->os);
}

void SProtoV3::startWriter()
{
  // The pointer is cleared so that a failing allocation leaves nothing to be deleted twice.
  delete writer;
  writer = nullptr;
  writer = new SMsgWriterV3(conn, conn->os);
}

}  // namespace rfb
