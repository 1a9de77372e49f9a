/*
 * Turns a check into one request and a wait for its reply. While check waits in readMessage,
 * readMsg stores the reply in the members, and check then maps the status to a result or an
 * exception.
 */
#include "libs/svr/UpcIpc.h"

#include "libs/rfb/AuthFailure.h"
#include "libs/svr/UpcStatus.h"

namespace svr {

UpcIpc::UpcIpc(io::MsgIpc* channel, const char* name_)
  : io::MsgIpc::Reader(channel), status(UpcRefused), name(name_)
{
  replyName = upcReplyName(name_);
  channel->registerReader(replyName.get(), this);
}

UpcIpc::~UpcIpc() {}

void UpcIpc::writeExtras(rdr::OutStream*) {}

bool UpcIpc::check(char*& userName, const char* password)
{
  // Starts as a refusal, so the status of an earlier check cannot decide this one.
  status = UpcRefused;
  if (!ipc)
    throw plat::Exception("coprocess channel closed");
  rdr::FramedOutStream* os = ipc->startMessage(name.get());
  os->writeString(userName, 0);
  os->writeString(password, 0);
  writeExtras(os);
  os->endMsg(true);

  ipc->readMessage(replyName.get());

  switch (status) {
  case UpcAccepted:
    // Ownership moves here: the caller's old name is freed, and the caller now owns the received
    // one.
    delete[] userName;
    userName = user.release();
    return true;
  case UpcNotAvailable:
    throw UserPasswdCheck::NotAvailable(text.get());
  case UpcAuthFailure:
    throw rfb::AuthFailure(text.get(), 13);
  case UpcError:
    throw plat::Exception(text.get());
  default:
    return false;
  }
}

bool UpcIpc::readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*)
{
  status = is->readU8();
  if (status > UpcRefused)
    text.adopt(is->readString(upcReplyMaxLength));
  else if (status == UpcAccepted)
    user.adopt(is->readString(upcReplyMaxLength));
  return true;
}

}  // namespace svr
