// The GSS acceptor of an unprivileged process: each operation is sent to the
// root coprocess as "gss" and waits for its "gssResult" (the layouts are in
// GssMessages.h).

#ifndef LIBS_SSO_UNIX_GAIIPC_H
#define LIBS_SSO_UNIX_GAIIPC_H

#include <vector>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "libs/sso/unix/GssAcceptorImpl.h"

namespace sso {

class GaiIpc : public GssAcceptorImpl, private io::MsgIpc::Reader {
public:
  // Registers under "gssResult" on the channel.
  explicit GaiIpc(io::MsgIpc* channel);
  ~GaiIpc() override;

  int newContext() override;
  void deleteContext(int id) override;
  // A token longer than 65535 bytes cannot travel and is refused before
  // anything is sent.
  bool process(int id, int tokenLen, const unsigned char* token, plat::MBuf<unsigned char>& out,
               plat::String& principal, plat::String& user,
               std::vector<plat::String>& messages) override;

private:
  // Parses one "gssResult"; an error reply raises its text.
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;
  // Ends the request and reads until its reply has been handled.
  void await(rdr::FramedOutStream* os, int op);
  rdr::FramedOutStream* start();

  int lastId;
  plat::MBuf<unsigned char> outToken;
  plat::String principal;
  plat::String user;
  std::vector<plat::String> messages;
  bool complete;
  // The operation whose reply is awaited; a reply to another is an error.
  int expectedOp;
};

}  // namespace sso

#endif
