// The unprivileged side of the user-name and password checks: sends the
// request to the root coprocess and turns its reply back into a result or
// an exception.

#ifndef LIBS_SVR_UPCIPC_H
#define LIBS_SVR_UPCIPC_H

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/String.h"
#include "libs/svr/UserPasswdCheck.h"

namespace rdr {
class OutStream;
}

namespace svr {

class UpcIpc : public UserPasswdCheck, private io::MsgIpc::Reader {
public:
  // Registers for the reply, named with "%sResult" after `name`.
  UpcIpc(io::MsgIpc* channel, const char* name);
  ~UpcIpc() override;

  // Status 0 replaces the user name and accepts; 2 throws NotAvailable, 3
  // rfb::AuthFailure (close flags 13) and 4 plat::Exception, each with the
  // received text; anything else refuses.
  bool check(char*& user, const char* password) override;

  int status;
  plat::String name;
  plat::String replyName;
  // The text of the last error reply.
  plat::String text;
  // The user name of the last accepted reply, until it is handed over.
  plat::String user;

protected:
  // The request's fields after the password.
  virtual void writeExtras(rdr::OutStream* os);

private:
  bool readMsg(const char* msgName, rdr::FramedInStream* is, io::MsgIpc* channel) override;
};

}  // namespace svr

#endif
