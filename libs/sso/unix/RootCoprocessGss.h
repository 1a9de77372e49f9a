// The root coprocess's reader of "gss": the three operations of the GSS
// acceptor, run on an acceptor of its own, answered with "gssResult".
//
// Request body: an operation byte, then
//   1 new context      -
//   2 delete context   U32 id
//   3 token step       U32 id, U16 length, the token
// Reply body: the operation byte, then
//   1                  U32 id
//   2                  -
//   3                  U16 length, the reply token, complete byte; when
//                      complete the principal and the user (str32, at most
//                      256 bytes each), a count byte and that many notes
//                      (str32, at most 2048 bytes each)
// or, for any failure, 0 and the error's text as str32.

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

  // The longest texts and token a reply can carry.
  static const int maxNameLength = 256;
  static const int maxMessageLength = 2048;
  static const int maxTokenLength = 65535;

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
