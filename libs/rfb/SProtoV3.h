// The RFB 3.3, 3.7 and 3.8 message layer after the security phase: a bare
// U8 message type before each body, ClientInit as a single byte without a
// type, no framing and no extension, Close or Sync messages.

#ifndef LIBS_RFB_SPROTOV3_H
#define LIBS_RFB_SPROTOV3_H

#include "libs/rfb/SProtoPreV5.h"

namespace rfb {

class SMsgWriterV3;

class SProtoV3 : public SProtoPreV5 {
public:
  // Brings the connection's minor version to 3, 7 or 8.
  explicit SProtoV3(SConnection* conn);
  ~SProtoV3() override;

  bool processInitMsg() override;
  bool processInitExtsMsg() override;
  bool processNormalMsg() override;
  SMsgWriter* getWriter() override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  bool storeStateFn(StateFn fn) override;
  void startWriter() override;

  bool readMsgType();

  StateFn stateFn;
  // Owned.
  SMsgWriterV3* writer;
};

}  // namespace rfb

#endif
