// Server messages of RFB 4.x: every message a framed message beginning with
// a U16 type; an update is bracketed by start and end messages and each
// rectangle is a message of its own, typed by its encoding.

#ifndef LIBS_RFB_SMSGWRITERV4_H
#define LIBS_RFB_SMSGWRITERV4_H

#include "lib1/rdr/OutStreamV4.h"
#include "libs/rfb/SMsgWriter.h"

namespace rfb {

class SMsgWriterV4 : public SMsgWriter {
public:
  SMsgWriterV4(Connection* conn, rdr::OutStream* underlying);
  ~SMsgWriterV4() override;

  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  void writeFramebufferUpdateStart() override;
  void writeFramebufferUpdateEnd() override;
  rdr::OutStream* startRect(const Rect& r, int encoding) override;
  void endRect(bool flush) override;
  using SMsgWriter::writeFramebufferUpdateStart;

  // Writes to another stream from the next message on.
  void setUnderlying(rdr::OutStream* underlying);

  rdr::OutStreamV4 framedOut;
};

}  // namespace rfb

#endif
