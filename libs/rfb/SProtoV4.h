// The RFB 4.0 and 4.1 message layer after the security phase: every client
// message is one framed message beginning with a U16 type; ClientInit,
// extension, Close and Sync messages have types of their own, and a client
// may append data to any message.

#ifndef LIBS_RFB_SPROTOV4_H
#define LIBS_RFB_SPROTOV4_H

#include "lib1/rdr/InStreamV4.h"
#include "libs/rfb/SProtoPreV5.h"

namespace rfb {

class SMsgWriterV4;

class SProtoV4 : public SProtoPreV5 {
public:
  // Minor versions above 1 raise "bad protocol version".
  explicit SProtoV4(SConnection* conn);
  ~SProtoV4() override;

  // Only while running.
  bool canSendSync() override;
  bool processNormalMsg() override;
  // Close messages after authentication, the RFB 3/4 replies before it.
  void sendFailure(const ConnClose& cc) override;
  SMsgWriter* getWriter() override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  bool storeStateFn(StateFn fn) override;
  // From now on messages are read through framedIn.
  void startWriter() override;

  bool startMsg();
  bool readMsgType();
  bool endMsg();

  StateFn stateFn;
  StateFn msgStartFn;
  StateFn msgEndFn;
  rdr::InStreamV4 framedIn;
  // Owned.
  SMsgWriterV4* writer;
};

}  // namespace rfb

#endif
