// The root coprocess's reader of "gss": the three operations of the GSS
// acceptor, run on an acceptor of its own, answered with "gssResult" (the
// layouts are in GssMessages.h).

#ifndef LIBS_SSO_UNIX_ROOTCOPROCESSGSS_H
#define LIBS_SSO_UNIX_ROOTCOPROCESSGSS_H

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/MBuf.h"
#include "libs/sso/unix/GaiDirect.h"

namespace sso {

class RootCoprocessGss : private io::MsgIpc::Reader {
public:
  // Registers under "gss" on the channel.
  explicit RootCoprocessGss(io::MsgIpc* channel);
  ~RootCoprocessGss() override;

  // Whose contexts belong to this reader alone.
  GaiDirect gai;

private:
  // Answers every failure, a malformed request included, with an error
  // reply; only a failure to send the reply reaches the caller.
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;
  // The whole reply is built before any of it is sent, so that a failure
  // found late still gets a reply of its own.
  void handle(rdr::InStream* is, plat::MBuf<unsigned char>& reply);
};

}  // namespace sso

#endif
