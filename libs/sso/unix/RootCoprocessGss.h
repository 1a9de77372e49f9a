// The root coprocess's reader of "gss": the three operations of the GSS
// acceptor, run on an acceptor of its own, answered with "gssResult" (the
// layouts are in GssMessages.h).

#ifndef LIBS_SSO_UNIX_ROOTCOPROCESSGSS_H
#define LIBS_SSO_UNIX_ROOTCOPROCESSGSS_H

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/MBuf.h"
#include "libs/sso/unix/GaiDirect.h"
#include "libs/svr/SecIpcPhases.h"

namespace sso {

// The contexts that one channel may hold open. The X server needs one for
// each of its connections in their security phase, and it has no more of
// those than the coprocess runs phases for it; a context costs root a few
// hundred bytes and a handle on the library until the X server deletes it,
// so without a bound a hostile X server could make root grow for ever.
const int gssMaxContexts = svr::secIpcMaxPhases;

class RootCoprocessGss : private io::MsgIpc::Reader {
public:
  // Registers under "gss" on the channel. A new context past
  // gssMaxContexts is refused with an error reply; deleting one makes room.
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
