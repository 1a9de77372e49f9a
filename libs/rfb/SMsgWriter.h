// The messages that the server sends after the security phase: server
// initialisation, colour map, bell, clipboard text, desktop name, and the
// framebuffer update with its rectangles, CopyRects and pseudo-rectangles.
// It picks and caches an encoder per encoding and keeps per-encoding
// statistics, logged when the writer is destroyed. The RFB 3 and RFB 4
// subclasses fix the framing.

#ifndef LIBS_RFB_SMSGWRITER_H
#define LIBS_RFB_SMSGWRITER_H

#include <cstdint>
#include <map>

#include "libs/rfb/MsgWriter.h"

struct Rect;
class Region;

namespace rfb {

class ColourMap;
class Cursor;
class CursorSource;
class Encoder;
class ImageGetter;
class SConnection;
struct UpdateInfo;

class SMsgWriter : public MsgWriter {
public:
  SMsgWriter(Connection* conn, rdr::OutStream* os);
  // Logs the statistics and deletes the cached encoders.
  ~SMsgWriter() override;

  virtual void writeServerInit();
  virtual void writeSetColourMapEntries(int first, int count, ColourMap* cm);
  virtual void writeBell();
  virtual void writeServerCutText(int length, const char* text);
  // Marks a DesktopSize pseudo-rectangle for the next update when the client
  // supports it; returns whether it did.
  virtual bool writeSetDesktopSize();
  virtual void writeDesktopName();
  // A cursor update is pending while a source is set.
  virtual void setCursor(CursorSource* source);
  // The cursor pseudo-rectangle; only from within the source's sendCursor.
  virtual void writeCursor(const Cursor* cursor, ColourMap* cm);
  virtual bool pseudoRectsPending();
  virtual void writeFramebufferUpdateStart(int nRects);
  virtual void writeFramebufferUpdateStart() = 0;
  virtual void writeFramebufferUpdateEnd() = 0;
  // The copies, then the changed rectangles within maxBytes (0: no limit);
  // false when an encoder stopped short. updated receives what was sent.
  virtual bool writeRects(const UpdateInfo& ui, ImageGetter* ig, void* context, int maxBytes,
                          Region* updated);
  // In the connection's preferred encoding.
  virtual bool writeRect(const Rect& r, ImageGetter* ig, void* context, int maxBytes,
                         Rect* actual);
  virtual bool writeRect(const Rect& r, int encoding, ImageGetter* ig, void* context,
                         int maxBytes, Rect* actual);
  virtual void writeCopyRect(const Rect& r, int srcX, int srcY);
  virtual void writeEmptyRect();
  // Statistics; the subclasses write the rectangle header.
  virtual rdr::OutStream* startRect(const Rect& r, int encoding);
  virtual void endRect(bool flush);

  SConnection* getConn() const;
  // The cached encoder, created on first use; null when none is registered.
  Encoder* getEncoder(int encoding);
  void writePendingDesktopSize();
  void sendPendingCursor();

  // Owned; entries may hold null.
  std::map<int, Encoder*> encoders;
  int startLength;
  int currentEncoding;
  // Counted in 64 bits, so that a long-lived connection's figures do not
  // wrap.
  int64_t updatesSent;
  int64_t rawBytesEquivalent;
  std::map<int, int64_t> bytesPerEncoding;
  std::map<int, int64_t> rectsPerEncoding;
  // Not owned.
  CursorSource* cursorSource;
  bool desktopSizePending;
};

}  // namespace rfb

#endif
