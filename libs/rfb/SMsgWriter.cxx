/*
 * Composes the server's messages for RFB 3 and RFB 4, leaving the framing to startMsg, endMsg and
 * startRect, which the subclasses override. An update runs from writeFramebufferUpdateStart
 * through writeRects to writeFramebufferUpdateEnd; a pending cursor goes out at the start and a
 * pending desktop size at the end. A rectangle is opened by startRect and closed by endRect, which
 * share startLength and currentEncoding, so rectangles must not nest. The counts gathered there
 * feed the summary that the destructor logs.
 */
#include "libs/rfb/SMsgWriter.h"

#include <algorithm>
#include <cinttypes>
#include <vector>
#include <climits>

#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/rfb/Box.h"
#include "lib2/rfb/ColourMap.h"
#include "lib2/rfb/CursorWithAlpha.h"
#include "lib2/rfb/CursorWithMask.h"
#include "lib2/rfb/Rect.h"
#include "lib2/rfb/Region.h"
#include "libs/rfb/CursorSource.h"
#include "libs/rfb/Encoder.h"
#include "libs/rfb/Encodings.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/UpdateInfo.h"

namespace rfb {

namespace {

plat::LogWriter vlog("SMsgWriter");

enum { msgSetColourMapEntries = 1, msgBell = 2, msgServerCutText = 3, msgServerInit = 16 };
enum { encodingCopyRect = 1, encodingCursor = -239, encodingDesktopSize = -223 };

// Thrown rather than fatal: the caller's update logic is at fault, and the
// connection can be closed instead of the whole process.
void require(bool cond, const char* text, int line)
{
  if (!cond)
    throw plat::AssertionFail(text, "libs/rfb/SMsgWriter", line);
}

}  // namespace

SMsgWriter::SMsgWriter(Connection* conn_, rdr::OutStream* os_)
  : MsgWriter(conn_, os_), startLength(0), currentEncoding(0), updatesSent(0),
    rawBytesEquivalent(0), cursorSource(nullptr), desktopSizePending(false)
{
}

SMsgWriter::~SMsgWriter()
{
  vlog.info("framebuffer updates %" PRId64, updatesSent);
  int64_t total = 0;
  for (auto& entry : encoders) {
    delete entry.second;
    int encoding = entry.first;
    int64_t bytes = bytesPerEncoding[encoding];
    // startRect adds no raw equivalent for CopyRect, so its bytes stay out of the divisor too. A
    // raw equivalent of 20012 over 5003 bytes sent logs a ratio of 4.00.
    if (encoding != encodingCopyRect)
      total += bytes;
    int64_t rects = rectsPerEncoding[encoding];
    if (rects != 0)
      vlog.info("  %s rects %" PRId64 ", bytes %" PRId64, encodingName(encoding), rects, bytes);
  }
  // No ratio over nothing sent.
  if (total != 0)
    vlog.info("  raw bytes equivalent %" PRId64 ", compression ratio %.2f", rawBytesEquivalent,
              static_cast<double>(rawBytesEquivalent) / static_cast<double>(total));
  else
    vlog.info("  raw bytes equivalent %" PRId64, rawBytesEquivalent);
}

SConnection* SMsgWriter::getConn() const
{
  return static_cast<SConnection*>(conn);
}

void SMsgWriter::writeServerInit()
{
  // In version 3 this message has no type byte, so it goes straight to os; endMsg then serves only
  // to flush.
  bool v3 = conn->majorVersion == 3;
  rdr::OutStream* out = v3 ? os : startMsg(msgServerInit);
  out->writeU16(static_cast<uint16_t>(conn->width));
  out->writeU16(static_cast<uint16_t>(conn->height));
  conn->pf.write(*out);
  if (v3)
    out->writeString(conn->name.get(), 0);
  else
    conn->writeWireString(*out, conn->name.get());
  endMsg(true);
}

void SMsgWriter::writeSetColourMapEntries(int first, int count, ColourMap* cm)
{
  rdr::OutStream* out = startMsg(msgSetColourMapEntries);
  out->writeU8(0);
  out->writeU16(static_cast<uint16_t>(first));
  out->writeU16(static_cast<uint16_t>(count));
  for (int i = first; i < first + count; i++) {
    Colour c;
    cm->lookup(i, c);
    // Multiplying by 257 spreads an 8-bit component over 16 bits: 0 stays 0, 128 becomes 32896 and
    // 255 becomes 65535.
    out->writeU16(static_cast<uint16_t>(c.r * 257));
    out->writeU16(static_cast<uint16_t>(c.g * 257));
    out->writeU16(static_cast<uint16_t>(c.b * 257));
  }
  endMsg(true);
}

void SMsgWriter::writeBell()
{
  startMsg(msgBell);
  endMsg(true);
}

void SMsgWriter::writeServerCutText(int length, const char* text)
{
  rdr::OutStream* out = startMsg(msgServerCutText);
  out->writeU8(0);
  out->writeU8(0);
  out->writeU8(0);
  // The length sent is that of the converted text, not the one passed in, so the conversion comes
  // first.
  Connection::Text wire = conn->cutTextToWire(length, const_cast<char*>(text));
  out->writeU32(static_cast<uint32_t>(wire.length));
  out->writeBytes(wire.data, wire.length);
  endMsg(true);
}

// Sets a flag and writes nothing, so repeated calls before an update yield one rectangle, with the
// size current when it is written. Call it before an update is started with a count, because the
// RFB 3 count includes it.
bool SMsgWriter::writeSetDesktopSize()
{
  if (!conn->supportsDesktopSize)
    return false;
  desktopSizePending = true;
  return true;
}

void SMsgWriter::writeDesktopName()
{
  rdr::OutStream* out = startExtensionMsg("DesktopName");
  conn->writeWireString(*out, conn->name.get());
  endMsg(true);
}

void SMsgWriter::setCursor(CursorSource* source)
{
  cursorSource = source;
}

void SMsgWriter::writeCursor(const Cursor* cursor, ColourMap* cm)
{
  PLAT_ASSERT_AT(cursor, "libs/rfb/SMsgWriter", __LINE__);
  if (!cursorSource)
    return;
  // The conversions only read the cursor.
  Cursor* source = const_cast<Cursor*>(cursor);
  // The rectangle's top left carries the hotspot, not a screen position: a 16x16 cursor with
  // hotspot (3,5) gives (3,5) to (19,21).
  Point hot = cursor->hotspot();
  Rect r(hot.x, hot.y, hot.x + cursor->width(), hot.y + cursor->height());
  int alphaEncoding = getConn()->alphaCursorEncoding;
  // The classic form, pixels plus mask, serves clients without an alpha cursor encoding, and also
  // cursors without alpha when the client lists the classic encoding.
  bool classic = alphaEncoding == 0 ||
                 (!dynamic_cast<const CursorWithAlpha*>(cursor) &&
                  std::find(conn->peerEncs.begin(), conn->peerEncs.end(), encodingCursor) !=
                      conn->peerEncs.end());
  if (classic) {
    CursorWithMask masked(conn->pf, cm);
    source->toMaskCursor(&masked);
    rdr::OutStream* out = startRect(r, encodingCursor);
    std::vector<uint8_t> image(static_cast<size_t>(masked.pixels.sizeBytes()));
    if (!image.empty())
      masked.pixels.getImage(image.data(), masked.getRect());
    out->writeBytes(image.data(), static_cast<int>(image.size()));
    out->writeBytes(masked.mask, masked.maskBytes());
    endRect(false);
    return;
  }
  PixelFormat rgba = PixelFormat::rgbBE32();
  rgba.makeLittleEndian();
  CursorWithAlpha alpha(rgba, Rect(0, 0, 0, 0));
  source->toAlphaCursor(&alpha);
  rdr::OutStream* out = startRect(r, alphaEncoding);
  int lossless = getConn()->preferredLosslessEncoding;
  out->writeU32(static_cast<uint32_t>(lossless));
  Encoder* encoder = getEncoder(lossless);
  PLAT_ASSERT_AT(encoder, "libs/rfb/SMsgWriter", __LINE__);
  encoder->encode(alpha.getRect(), out, &alpha.pixels, &alpha.pixels);
  endRect(false);
}

bool SMsgWriter::pseudoRectsPending()
{
  return cursorSource != nullptr || desktopSizePending;
}

void SMsgWriter::writeFramebufferUpdateStart(int)
{
  writeFramebufferUpdateStart();
}

void SMsgWriter::sendPendingCursor()
{
  if (!cursorSource)
    return;
  cursorSource->sendCursor();
  // Cleared only after sendCursor, because writeCursor sends nothing while no source is set.
  cursorSource = nullptr;
}

void SMsgWriter::writePendingDesktopSize()
{
  if (!desktopSizePending)
    return;
  require(conn->supportsDesktopSize, "conn->supportsDesktopResize", __LINE__);
  startRect(Rect(0, 0, conn->width, conn->height), encodingDesktopSize);
  endRect(false);
  desktopSizePending = false;
}

Encoder* SMsgWriter::getEncoder(int encoding)
{
  auto it = encoders.find(encoding);
  if (it != encoders.end() && it->second)
    return it->second;
  Encoder* encoder = Encoder::createEncoder(encoding, this);
  // A null result is stored but not treated as a hit, so the next call tries to create the encoder
  // again.
  encoders[encoding] = encoder;
  return encoder;
}

bool SMsgWriter::writeRects(const UpdateInfo& ui, ImageGetter* ig, void* context, int maxBytes,
                            Region* updated)
{
  // Starts from everything requested; the loop over the changed rectangles takes out what is not
  // sent.
  updated->setUnion(ui.changed, ui.copied);
  // Taken before the copies, so that their bytes count against maxBytes.
  int start = os->length();

  // Copies go in an order in which no copy overwrites the source of a later
  // one: against the direction of the move.
  const Box* boxes = ui.copied.rects();
  int n = ui.copied.isEmpty() ? 0 : ui.copied.numRects();
  int dx = ui.copyDelta.x;
  int dy = ui.copyDelta.y;
  // Boxes are walked in bands of equal y1, relying on the region's top-to-bottom, left-to-right
  // order. With a delta of (0,5) and y1 values 0, 0, 10, the box at 10 is copied first, then the
  // two at 0.
  bool bandsUp = dy > 0 || (dy == 0 && dx > 0);
  bool boxesLeft = dx > 0 || (dx == 0 && dy > 0);
  int bandStart = bandsUp ? n : 0;
  while (bandsUp ? bandStart > 0 : bandStart < n) {
    int first, last;
    if (bandsUp) {
      last = bandStart - 1;
      first = last;
      while (first > 0 && boxes[first - 1].y1 == boxes[last].y1)
        first--;
      bandStart = first;
    } else {
      first = bandStart;
      last = first;
      while (last + 1 < n && boxes[last + 1].y1 == boxes[first].y1)
        last++;
      bandStart = last + 1;
    }
    for (int i = 0; i <= last - first; i++) {
      const Box& b = boxes[boxesLeft ? last - i : first + i];
      writeCopyRect(b.toRect(), b.x1 - dx, b.y1 - dy);
    }
  }

  bool result = true;
  bool firstChanged = true;
  const Box* changed = ui.changed.rects();
  int nChanged = ui.changed.isEmpty() ? 0 : ui.changed.numRects();
  for (int i = 0; i < nChanged; i++, firstChanged = false) {
    Rect r = changed[i].toRect();
    // In 64 bits: a limit near the largest int must not wrap past the
    // stream's length.
    int64_t remaining = 0;
    if (maxBytes != 0)
      remaining = static_cast<int64_t>(start) + maxBytes - os->length();
    // Once the budget is spent or an encoder has stopped short, each remaining rectangle is taken
    // out of updated and replaced by an empty one, which keeps an announced RFB 3 count right.
    if ((maxBytes != 0 && remaining <= 0) || !result) {
      writeEmptyRect();
      updated->setSubtract(*updated, Region(r));
      continue;
    }
    Rect actual(0, 0, 0, 0);
    // With maxBytes 0 the limit is 0, meaning none; a spent budget cannot arrive here as 0, since
    // the test above caught it.
    int limit = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
    if (writeRect(r, ig, context, limit, &actual))
      continue;
    // If the first changed rectangle yields nothing, retrying with the same limit would make no
    // progress, so this throws; a later one is merely left out of updated.
    if (actual.isEmpty() && firstChanged)
      throw plat::Exception("MiniUpdateSize is too small");
    // The whole is removed, then the part written is put back: if 40 of 100 rows went out, those
    // 40 remain in updated.
    updated->setSubtract(*updated, Region(r));
    updated->setUnion(*updated, Region(actual));
    result = false;
  }
  return result;
}

bool SMsgWriter::writeRect(const Rect& r, ImageGetter* ig, void* context, int maxBytes,
                           Rect* actual)
{
  return writeRect(r, getConn()->preferredEncoding, ig, context, maxBytes, actual);
}

bool SMsgWriter::writeRect(const Rect& r, int encoding, ImageGetter* ig, void* context,
                           int maxBytes, Rect* actual)
{
  Encoder* encoder = getEncoder(encoding);
  PLAT_ASSERT_AT(encoder, "libs/rfb/SMsgWriter", __LINE__);
  return encoder->writeRect(r, ig, context, maxBytes, actual);
}

void SMsgWriter::writeCopyRect(const Rect& r, int srcX, int srcY)
{
  rdr::OutStream* out = startRect(r, encodingCopyRect);
  out->writeU16(static_cast<uint16_t>(srcX));
  out->writeU16(static_cast<uint16_t>(srcY));
  endRect(false);
}

void SMsgWriter::writeEmptyRect() {}

rdr::OutStream* SMsgWriter::startRect(const Rect& r, int encoding)
{
  currentEncoding = encoding;
  startLength = os->length();
  // Estimates the cost in Raw, a header of 12 bytes included: 100x50 at 32 bits per pixel adds 100
  // * 50 * 4 + 12 = 20012. The cast comes first so that the product is formed in 64 bits.
  if (encoding >= 0 && encoding != encodingCopyRect)
    rawBytesEquivalent += static_cast<int64_t>(r.width()) * r.height() *
                              (conn->pf.bpp / 8) + 12;
  return os;
}

void SMsgWriter::endRect(bool)
{
  if (currentEncoding < 0)
    return;
  bytesPerEncoding[currentEncoding] += os->length() - startLength;
  rectsPerEncoding[currentEncoding] += 1;
}

}  // namespace rfb
