/*
 * Writes version 3 messages, with two ways to send an update. With a count, rectangles go straight
 * to the connection and must match the number announced; without one, os is switched to a memory
 * buffer, which the end of the update copies out behind the count reached. Thus os equals realOS
 * except during a gathered update, and nRectsInHeader is 0 when no count was announced.
 */
#include "libs/rfb/SMsgWriterV3.h"

#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/NullOutStream.h"
#include "lib2/rfb/Rect.h"

namespace rfb {

namespace {

enum { msgFramebufferUpdate = 0 };

void require(bool cond, const char* text, int line)
{
  if (!cond)
    throw plat::AssertionFail(text, "libs/rfb/SMsgWriterV3", line);
}

}  // namespace

SMsgWriterV3::SMsgWriterV3(Connection* conn_, rdr::OutStream* os_)
  : SMsgWriter(conn_, os_), realOS(os_), discardOS(nullptr), updateOS(nullptr),
    nRectsInUpdate(0), nRectsInHeader(0)
{
}

SMsgWriterV3::~SMsgWriterV3()
{
  delete discardOS;
  delete updateOS;
}

void SMsgWriterV3::setOutStream(rdr::OutStream* out)
{
  if (os == realOS)
    os = out;
  realOS = out;
}

void SMsgWriterV3::writeExtensionEnable(const char*, bool) {}

rdr::OutStream* SMsgWriterV3::startExtensionMsg(const char*)
{
  if (!discardOS)
    discardOS = new rdr::NullOutStream();
  return discardOS;
}

int SMsgWriterV3::extensionMsgSpace(const char*)
{
  return 0;
}

void SMsgWriterV3::writeClose(const ConnClose&) {}

void SMsgWriterV3::writeSync(unsigned, bool) {}

rdr::OutStream* SMsgWriterV3::startMsg(int type)
{
  // During a gathered update a message would land among the buffered rectangles, so this throws
  // instead.
  require(os == realOS, "os == realOS", __LINE__);
  os->writeU8(static_cast<uint8_t>(type));
  return os;
}

void SMsgWriterV3::endMsg(bool flush)
{
  if (flush)
    os->flush();
}

void SMsgWriterV3::writeFramebufferUpdateStart(int nRects)
{
  // The pending cursor and desktop size are rectangles too: 3 with both pending announces 5.
  int total = nRects + (cursorSource ? 1 : 0) + (desktopSizePending ? 1 : 0);
  startMsg(msgFramebufferUpdate);
  os->writeU8(0);
  os->writeU16(static_cast<uint16_t>(total));
  nRectsInUpdate = 0;
  nRectsInHeader = total;
  sendPendingCursor();
}

void SMsgWriterV3::writeFramebufferUpdateStart()
{
  nRectsInHeader = 0;
  nRectsInUpdate = 0;
  if (!updateOS)
    updateOS = new rdr::MemOutStream(256);
  // Switched before the cursor is sent, so that it is gathered too.
  os = updateOS;
  sendPendingCursor();
}

void SMsgWriterV3::writeFramebufferUpdateEnd()
{
  // Must precede the count check and the switch back, since it can add a rectangle.
  writePendingDesktopSize();
  require(!nRectsInHeader || nRectsInUpdate == nRectsInHeader,
          "!nRectsInHeader || nRectsInUpdate == nRectsInHeader", __LINE__);
  if (os == updateOS) {
    // startMsg requires os to be realOS, so the switch comes first.
    os = realOS;
    startMsg(msgFramebufferUpdate);
    os->writeU8(0);
    os->writeU16(static_cast<uint16_t>(nRectsInUpdate));
    os->writeBytes(updateOS->data(), updateOS->length());
    updateOS->clear();
  }
  updatesSent++;
  endMsg(true);
}

rdr::OutStream* SMsgWriterV3::startRect(const Rect& r, int encoding)
{
  nRectsInUpdate++;
  require(!nRectsInHeader || nRectsInUpdate <= nRectsInHeader,
          "!nRectsInHeader || nRectsInUpdate <= nRectsInHeader", __LINE__);
  // Called before the header is written, so that its 12 bytes count as sent.
  SMsgWriter::startRect(r, encoding);
  os->writeU16(static_cast<uint16_t>(r.tl.x));
  os->writeU16(static_cast<uint16_t>(r.tl.y));
  os->writeU16(static_cast<uint16_t>(r.width()));
  os->writeU16(static_cast<uint16_t>(r.height()));
  os->writeU32(static_cast<uint32_t>(encoding));
  return os;
}

void SMsgWriterV3::endRect(bool flush)
{
  if (flush)
    os->flush();
  SMsgWriter::endRect(flush);
}

void SMsgWriterV3::writeEmptyRect()
{
  startRect(Rect(0, 0, 0, 0), 0);
  endRect(false);
}

}  // namespace rfb
