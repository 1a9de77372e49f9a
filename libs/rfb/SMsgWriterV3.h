// Server messages of RFB 3.x: a U8 type before each message, no framing, and
// no extension, Close or Sync messages. An update started without a count is
// gathered in memory and sent whole at its end, behind the count of its
// rectangles.

#ifndef LIBS_RFB_SMSGWRITERV3_H
#define LIBS_RFB_SMSGWRITERV3_H

#include "libs/rfb/SMsgWriter.h"

namespace rdr {
class MemOutStream;
class NullOutStream;
}  // namespace rdr

namespace rfb {

class SMsgWriterV3 : public SMsgWriter {
public:
  SMsgWriterV3(Connection* conn, rdr::OutStream* os);
  ~SMsgWriterV3() override;

  void writeExtensionEnable(const char* name, bool enable) override;
  // The body goes nowhere.
  rdr::OutStream* startExtensionMsg(const char* name) override;
  int extensionMsgSpace(const char* name) override;
  void writeClose(const ConnClose& close) override;
  void writeSync(unsigned id, bool isReply) override;
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  void writeFramebufferUpdateStart(int nRects) override;
  void writeFramebufferUpdateStart() override;
  void writeFramebufferUpdateEnd() override;
  rdr::OutStream* startRect(const Rect& r, int encoding) override;
  void endRect(bool flush) override;
  // A 0x0 Raw rectangle that keeps an announced count right.
  void writeEmptyRect() override;

  // Follows the connection's output stream; only between updates.
  void setOutStream(rdr::OutStream* out);

  rdr::OutStream* realOS;
  // Owned, made on first use.
  rdr::NullOutStream* discardOS;
  rdr::MemOutStream* updateOS;
  int nRectsInUpdate;
  int nRectsInHeader;
};

}  // namespace rfb

#endif
