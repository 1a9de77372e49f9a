/*
 * Reads the client message bodies that the protocol versions share and hands their values to the
 * server connection. dispatchClientMsg turns msgType into a body reader, which the version layer
 * keeps through storeStateFn and runs next. A body reader takes in all its fields before it calls
 * the connection, so one that runs out of input can start over without a call being made twice. It
 * then sets a null state, which marks the end of the message. runFramedMsg drives these states for
 * the framed versions.
 */
#include "libs/rfb/SProto.h"

#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/SConnection.h"

namespace rfb {

SProto::SProto(SConnection* conn_) : Proto(conn_, conn_->is) {}

SProto::~SProto() {}

bool SProto::setStateFn(StateFn fn)
{
  return storeStateFn(fn);
}

SConnection* SProto::sconn() const
{
  return static_cast<SConnection*>(conn);
}

void SProto::start() {}

// Without an override each phase runs the normal message loop, and the version layer tells the
// phases apart by the connection's state.
bool SProto::processSecurityMsg()
{
  return processNormalMsg();
}

bool SProto::processQueryingMsg()
{
  return processNormalMsg();
}

bool SProto::processInitMsg()
{
  return processNormalMsg();
}

bool SProto::processInitExtsMsg()
{
  return processNormalMsg();
}

SSecurity* SProto::getSecurity()
{
  return nullptr;
}

long SProto::heldBytes() const
{
  return 0;
}

SMsgWriter* SProto::getWriter()
{
  return nullptr;
}

void SProto::unserialize(rdr::InStream&) {}

void SProto::serialize(rdr::OutStream&) {}

void SProto::inStreamChanged() {}

void SProto::outStreamChanged() {}

bool SProto::dispatchClientMsg()
{
  StateFn fn;
  // Type 1 has no reader here, so it is refused like an unknown type.
  switch (msgType) {
  case 0: fn = static_cast<StateFn>(&SProto::processSetPixelFormat); break;
  case 2: fn = static_cast<StateFn>(&SProto::processSetEncodings); break;
  case 3: fn = static_cast<StateFn>(&SProto::processUpdateRequest); break;
  case 4: fn = static_cast<StateFn>(&SProto::processKeyEvent); break;
  case 5: fn = static_cast<StateFn>(&SProto::processPointerEvent); break;
  case 6: fn = &Proto::processCutTextMsg; break;
  default: return false;
  }
  return setStateFn(fn);
}

bool SProto::runFramedMsg(StateFn& current, StateFn msgStart, StateFn msgEnd,
                          rdr::FramedInStream& framed)
{
  try {
    for (;;) {
      // current refers to the caller's own member, so a state that calls setStateFn(nullptr) is
      // seen here, and msgEnd runs as one more state.
      if (!current)
        current = msgEnd;
      if (!current)
        plat::failAssertion(plat::AssertionFail("stateFn", "libs/rfb/SProto", __LINE__));
      if (!(this->*current)())
        return false;
      // Each finished state moves the restart point: a body that blocks runs again without its
      // type being read again.
      framed.checkpoint();
      if (current == msgStart)
        return true;
    }
  } catch (rdr::BlockException&) {
    // The state runs again from the stream's last checkpoint.
    return false;
  }
}

void SProto::endFramedMsg(StateFn& current, StateFn msgStart, rdr::FramedInStream& framed)
{
  msgType = -1;
  framed.skipToEnd();
  framed.endMsg();
  current = msgStart;
}

bool SProto::processSetPixelFormat()
{
  in->skip(3);
  PixelFormat pf;
  pf.read(*in);
  sconn()->setPixelFormat(pf);
  setStateFn(nullptr);
  return true;
}

bool SProto::processSetEncodings()
{
  in->skip(1);
  // The U16 count limits the list to 65535 entries; 0 gives an empty list.
  int n = in->readU16();
  std::vector<int32_t> encodings(n);
  for (int i = 0; i < n; i++)
    encodings[i] = in->readS32();
  sconn()->setEncodings(n, encodings.data());
  setStateFn(nullptr);
  return true;
}

bool SProto::processUpdateRequest()
{
  bool incremental = false;
  bool secondFlag = false;
  // RFB 3 sends the incremental flag before the rectangle, later versions send it after, with a
  // second flag. With x=10, y=20, w=100 and h=50 the rectangle runs from (10, 20) to (110, 70).
  if (conn->majorVersion == 3)
    incremental = in->readU8() != 0;
  int x = in->readU16();
  int y = in->readU16();
  int w = in->readU16();
  int h = in->readU16();
  if (conn->majorVersion != 3) {
    incremental = in->readU8() != 0;
    secondFlag = in->readU8() != 0;
  }
  sconn()->framebufferUpdateRequest(Rect(x, y, x + w, y + h), incremental, secondFlag);
  setStateFn(nullptr);
  return true;
}

bool SProto::processKeyEvent()
{
  bool down = in->readU8() != 0;
  in->skip(2);
  unsigned key = in->readU32();
  sconn()->keyEvent(key, down);
  setStateFn(nullptr);
  return true;
}

bool SProto::processPointerEvent()
{
  int mask = in->readU8();
  int x = in->readU16();
  int y = in->readU16();
  sconn()->pointerEvent(Point(x, y), mask, false);
  setStateFn(nullptr);
  return true;
}

void SProto::readClientInit()
{
  sconn()->clientInit(in->readU8() != 0);
}

bool SProto::processClientInit()
{
  readClientInit();
  setStateFn(nullptr);
  return true;
}

}  // namespace rfb
