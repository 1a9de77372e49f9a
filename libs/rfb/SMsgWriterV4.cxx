/*
 * Sends an update as a start message, one message per rectangle and an end message, all through
 * framedOut. No rectangle count is kept, so none has to be announced or made up.
 */
#include "libs/rfb/SMsgWriterV4.h"

#include "lib2/rfb/Rect.h"

namespace rfb {

namespace {

enum { msgUpdateStart = 4, msgUpdateEnd = 5 };

}  // namespace

SMsgWriterV4::SMsgWriterV4(Connection* conn_, rdr::OutStream* underlying)
  : SMsgWriter(conn_, nullptr), framedOut(underlying)
{
  // The base is constructed before framedOut, so os is set here.
  os = &framedOut;
}

SMsgWriterV4::~SMsgWriterV4() {}

void SMsgWriterV4::setUnderlying(rdr::OutStream* underlying)
{
  framedOut.setUnderlying(underlying);
}

rdr::OutStream* SMsgWriterV4::startMsg(int type)
{
  framedOut.startMsg();
  framedOut.writeU16(static_cast<uint16_t>(type));
  return os;
}

void SMsgWriterV4::endMsg(bool flush)
{
  framedOut.endMsg(flush);
}

void SMsgWriterV4::writeFramebufferUpdateStart()
{
  startMsg(msgUpdateStart);
  endMsg(false);
  sendPendingCursor();
}

void SMsgWriterV4::writeFramebufferUpdateEnd()
{
  writePendingDesktopSize();
  startMsg(msgUpdateEnd);
  updatesSent++;
  endMsg(true);
}

rdr::OutStream* SMsgWriterV4::startRect(const Rect& r, int encoding)
{
  SMsgWriter::startRect(r, encoding);
  // The high bit marks a rectangle: encoding 1 becomes 0x8001, and -223 becomes 0xff21.
  startMsg((encoding | 0x8000) & 0xffff);
  os->writeU16(static_cast<uint16_t>(r.tl.x));
  os->writeU16(static_cast<uint16_t>(r.tl.y));
  os->writeU16(static_cast<uint16_t>(r.width()));
  os->writeU16(static_cast<uint16_t>(r.height()));
  return os;
}

void SMsgWriterV4::endRect(bool flush)
{
  // Closed first, so that the length is taken after the message ends.
  endMsg(flush);
  SMsgWriter::endRect(flush);
}

}  // namespace rfb
