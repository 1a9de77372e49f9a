/*
 * Runs RFB 4 messages as states over framedIn: startMsg opens the frame, readMsgType picks a
 * handler by type and connection state, and endMsg closes the frame. The security phase before it
 * is unframed and reads the plain stream. startWriter marks the change, pointing in at framedIn
 * and creating the writer.
 */
#include "libs/rfb/SProtoV4.h"

#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SMsgWriterV4.h"

namespace rfb {

namespace {

enum { msgClientInit = 16, msgExtensionEnable = 17, msgExtension = 18, msgClose = 19, msgSync = 20 };

}  // namespace

// in is not pointed at framedIn yet, as the security types still read unframed bytes.
SProtoV4::SProtoV4(SConnection* conn_)
  : SProtoPreV5(conn_), stateFn(static_cast<StateFn>(&SProtoV4::startMsg)),
    msgStartFn(static_cast<StateFn>(&SProtoV4::startMsg)),
    msgEndFn(static_cast<StateFn>(&SProtoV4::endMsg)), framedIn(conn_->is), writer(nullptr)
{
  if (conn->minorVersion > 1)
    throw ProtocolError("bad protocol version");
}

SProtoV4::~SProtoV4()
{
  delete writer;
}

bool SProtoV4::canSendSync()
{
  return sconn()->state == SConnection::RFBSTATE_RUNNING;
}

bool SProtoV4::processNormalMsg()
{
  return runFramedMsg(stateFn, msgStartFn, msgEndFn, framedIn);
}

bool SProtoV4::startMsg()
{
  // On false stateFn is unchanged, so the next call tries the frame's start again.
  if (!framedIn.startMsg(false))
    return false;
  stateFn = static_cast<StateFn>(&SProtoV4::readMsgType);
  return true;
}

bool SProtoV4::readMsgType()
{
  msgType = framedIn.readU16();
  // Extension and Close messages are accepted in every state that gets here, so they are sorted
  // out before the state is looked at.
  switch (msgType) {
  case msgExtensionEnable: return setStateFn(&Proto::processExtensionEnableMsg);
  case msgExtension: return setStateFn(&Proto::processExtensionMsg);
  case msgClose: return setStateFn(&Proto::processCloseMsg);
  default: break;
  }
  // The order limits what each phase accepts: type 4 is a key event while running but an error in
  // CLIENT_INIT, and type 16 is valid only in CLIENT_INIT.
  int state = sconn()->state;
  if (state == SConnection::RFBSTATE_INIT_EXTS)
    throw ProtocolError(1, "invalid init exts message type %d", msgType);
  if (state == SConnection::RFBSTATE_CLIENT_INIT) {
    if (msgType == msgClientInit)
      return setStateFn(static_cast<StateFn>(&SProto::processClientInit));
    throw ProtocolError(1, "invalid init message type %d", msgType);
  }
  if (dispatchClientMsg())
    return true;
  if (msgType == msgSync)
    return setStateFn(&Proto::processSyncMsg);
  throw ProtocolError(1, "invalid message type %d", msgType);
}

bool SProtoV4::endMsg()
{
  endFramedMsg(stateFn, msgStartFn, framedIn);
  return true;
}

void SProtoV4::sendFailure(const ConnClose& cc)
{
  int state = sconn()->state;
  if (state == SConnection::RFBSTATE_CLIENT_INIT || state == SConnection::RFBSTATE_INIT_EXTS ||
      state == SConnection::RFBSTATE_RUNNING) {
    // Without a writer no Close message can be framed, so nothing is sent.
    if (writer)
      writer->writeClose(cc);
    return;
  }
  SProtoPreV5::sendFailure(cc);
}

bool SProtoV4::storeStateFn(StateFn fn)
{
  stateFn = fn;
  return true;
}

SMsgWriter* SProtoV4::getWriter()
{
  return writer;
}

void SProtoV4::inStreamChanged()
{
  // After the security phase in stays on framedIn, and only the stream beneath it is exchanged.
  if (sconn()->state == SConnection::RFBSTATE_SECURITY)
    in = conn->is;
  framedIn.setUnderlying(conn->is);
}

void SProtoV4::outStreamChanged()
{
  if (writer)
    writer->setUnderlying(conn->os);
}

void SProtoV4::startWriter()
{
  in = &framedIn;
  delete writer;
  writer = nullptr;
  writer = new SMsgWriterV4(conn, conn->os);
}

}  // namespace rfb
