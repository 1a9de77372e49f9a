// The root coprocess's readers of the check messages.
//
// Each reads one request, runs its Direct check (behind the failure
// blacklist for "UpcPam" and "UpcEtcPasswd"), records the outcome in
// syslog and answers with the "%sResult" reply. Failures of the check
// become error statuses; a request whose fields cannot be read (a string
// longer than its maximum, a message shorter than its fields) is not
// answered: the failure reaches the channel and ends the coprocess.

#ifndef LIBS_SVR_UNIX_ROOTCOPROCESSUPC_H
#define LIBS_SVR_UNIX_ROOTCOPROCESSUPC_H

#include <memory>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/String.h"
#include "libs/svr/unix/UpcWithBlacklist.h"

namespace rdr {
class InStream;
}

namespace svr {

class RootCoprocessUpc : private io::MsgIpc::Reader {
public:
  // Registers under msgName (when given) on the channel; the check is not
  // owned.
  RootCoprocessUpc(io::MsgIpc* channel, const char* msgName, UserPasswdCheck* check,
                   bool withBlacklist);
  ~RootCoprocessUpc() override;
  RootCoprocessUpc(const RootCoprocessUpc&) = delete;
  RootCoprocessUpc& operator=(const RootCoprocessUpc&) = delete;

  // The user ID whose failure file the blacklists of readers created from
  // now on count in; -1 until a registration sets it.
  static int blacklistUid;

  plat::String replyName;
  UpcWithBlacklist blacklist;
  UserPasswdCheck* inUse;

protected:
  // Reads the request's fields after the password.
  virtual void readExtras(rdr::InStream* is);
  // Refuses a request that the coprocess must not serve; runs inside the
  // guarded part, so that the refusal is answered.
  virtual void checkRequest();

private:
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;
};

typedef std::vector<std::unique_ptr<RootCoprocessUpc> > UpcReaderList;

// Sets blacklistUid and adds the readers of "UpcPam" and "UpcEtcPasswd",
// both behind the blacklist, to the holder, which the caller keeps for the
// life of the coprocess.
void registerUpcReaders(io::MsgIpc* channel, int uid, UpcReaderList& holder);
// Sets blacklistUid and adds the reader of "UacPam" (no blacklist).
void registerUacPamReader(io::MsgIpc* channel, int uid, UpcReaderList& holder);

}  // namespace svr

#endif
