/*
 * Turns one request message into one check and one reply. readMsg takes the user name, the
 * password and a subclass's extra fields in wire order, lets checkRequest veto, then calls the
 * check through inUse, which is either the check itself or the blacklist around it. The exceptions
 * it catches from those two steps become a status and a text. The register functions set the
 * shared blacklistUid before they construct readers, because the constructor copies it.
 */
#include "libs/svr/unix/RootCoprocessUpc.h"

#include <cstring>

#include "lib1/plat/MBuf.h"
#include "lib1/rdr/Exception.h"
#include "libs/svr/UpcStatus.h"
#include "libs/svr/unix/RootCoprocessUacPam.h"
#include "libs/svr/unix/RootCoprocessUpcEtcPasswd.h"
#include "libs/svr/unix/RootCoprocessUpcPam.h"
#include "libs/svr/unix/SyslogAuth.h"

namespace svr {

namespace {

// A str32 read straight into a buffer that wipes itself, so that no copy of
// a password is left in freed memory whatever the text holds.
void readSecret(rdr::InStream* is, uint32_t maxLen, plat::MBuf<unsigned char>& out)
{
  uint32_t len = is->readU32();
  if (len > maxLen)
    throw rdr::StringTooLongException();
  // One byte more for the terminator: a password of 8 bytes gets a buffer of 9.
  out.resize(static_cast<int>(len) + 1);
  // The returned pointer may lead to bytes held elsewhere, which then have to be copied in.
  const uint8_t* p = is->readBytes(out.data, static_cast<int>(len));
  if (p != out.data)
    std::memcpy(out.data, p, len);
  out.data[len] = 0;
}

}  // namespace

int RootCoprocessUpc::blacklistUid = -1;

// The check can be a member of the subclass and so not yet constructed here; its address is only
// stored.
RootCoprocessUpc::RootCoprocessUpc(io::MsgIpc* channel, const char* msgName,
                                   UserPasswdCheck* check, bool withBlacklist)
  : io::MsgIpc::Reader(channel),
    blacklist(blacklistUid, check),
    inUse(withBlacklist ? static_cast<UserPasswdCheck*>(&blacklist) : check)
{
  replyName = upcReplyName(msgName ? msgName : "");
  if (msgName)
    channel->registerReader(msgName, this);
}

RootCoprocessUpc::~RootCoprocessUpc() {}

void RootCoprocessUpc::readExtras(rdr::InStream*) {}

void RootCoprocessUpc::checkRequest() {}

bool RootCoprocessUpc::readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*)
{
  plat::String user;
  user.adopt(is->readString(upcRequestMaxLength));
  plat::MBuf<unsigned char> password(true);
  readSecret(is, upcRequestMaxLength, password);
  readExtras(is);

  rdr::FramedOutStream* os = ipc->startMessage(replyName.get());

  // The outcome is settled first and written afterwards, so that a reply
  // never carries two status bytes.
  int status;
  plat::String text;
  try {
    checkRequest();
    bool accepted = inUse->check(user.buf, reinterpret_cast<const char*>(password.data));
    // The check may have replaced the name, so its length is tested here; one too long for the
    // reply is answered as refused.
    if (accepted && plat::strLen(user.get()) <= static_cast<int>(upcReplyMaxLength)) {
      syslogAuth("user %s authenticated", user.get());
      status = UpcAccepted;
    } else {
      syslogAuth("authentication failure");
      status = UpcRefused;
    }
  } catch (UserPasswdCheck::NotAvailable& e) {
    status = UpcNotAvailable;
    text = e.text;
  } catch (plat::Exception& e) {
    status = std::strcmp(e.type, "AuthFailure") == 0 ? UpcAuthFailure : UpcError;
    text = e.text;
  }

  os->writeU8(static_cast<uint8_t>(status));
  // A refusal is the status byte alone; other outcomes add one string, the name or the error text.
  if (status == UpcAccepted)
    os->writeString(user.get(), 0);
  else if (status != UpcRefused)
    os->writeString(text.get(), 0);
  os->endMsg(true);
  return true;
}

void registerUpcReaders(io::MsgIpc* channel, int uid, UpcReaderList& holder)
{
  RootCoprocessUpc::blacklistUid = uid;
  holder.emplace_back(new RootCoprocessUpcPam(channel));
  holder.emplace_back(new RootCoprocessUpcEtcPasswd(channel));
}

void registerUacPamReader(io::MsgIpc* channel, int uid, UpcReaderList& holder)
{
  RootCoprocessUpc::blacklistUid = uid;
  holder.emplace_back(new RootCoprocessUacPam(channel));
}

}  // namespace svr
