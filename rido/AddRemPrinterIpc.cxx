/*
 * Turns each printer operation into one message to the root coprocess and blocks until the reply
 * is in. The public methods only write their arguments; finish sends them, and readMsg, run while
 * finish waits, stores the outcome that finish then returns.
 */
#include "rido/AddRemPrinterIpc.h"

#include "rido/PrinterMessages.h"

namespace print {

AddRemPrinterIpc::AddRemPrinterIpc(io::MsgIpc* channel)
  : io::MsgIpc::Reader(channel), result(false)
{
  // Must precede the first request, since the reply reaches this object only through this
  // registration.
  channel->registerReader(printerResultMsg, this);
}

AddRemPrinterIpc::~AddRemPrinterIpc() {}

bool AddRemPrinterIpc::add(const char* name, const char* info, const char* ppdFile,
                           const char* uriTail, const char* allowedUsers, const char* uriHead)
{
  rdr::FramedOutStream* os = ipc->startMessage(printerAddMsg);
  os->writeString8(name);
  os->writeString8(info);
  os->writeString8(ppdFile);
  os->writeString8(uriTail);
  os->writeString8(allowedUsers);
  os->writeString8(uriHead);
  return finish(os);
}

bool AddRemPrinterIpc::remove(const char* name)
{
  rdr::FramedOutStream* os = ipc->startMessage(printerRemMsg);
  os->writeString8(name);
  return finish(os);
}

bool AddRemPrinterIpc::setAllowed(const char* name, const char* users)
{
  rdr::FramedOutStream* os = ipc->startMessage(printerSetAllowedMsg);
  os->writeString8(name);
  os->writeString8(users);
  return finish(os);
}

void AddRemPrinterIpc::tidy()
{
  finish(ipc->startMessage(printerTidyMsg));
}

bool AddRemPrinterIpc::finish(rdr::FramedOutStream* os)
{
  os->endMsg(true);
  ipc->readMessage(printerResultMsg);
  return result;
}

bool AddRemPrinterIpc::readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*)
{
  // Read in wire order, flag before status: a refusal with status 0x0406 leaves result false and
  // lastStatus 1030.
  result = is->readU8() != 0;
  lastStatus = is->readU16();
  return true;
}

}  // namespace print
