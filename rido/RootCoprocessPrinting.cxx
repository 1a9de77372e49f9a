#include "rido/RootCoprocessPrinting.h"

#include <unistd.h>

#include <cstring>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Stderr.h"
#include "libs/svr/LineLimit.h"
#include "rido/CupsAdmin.h"
#include "rido/CupsApi.h"
#include "rido/OpenAsUser.h"
#include "rido/PrinterMessages.h"
#include "rido/SharedPrinterLock.h"
#include "rido/SharedPrinterUri.h"

namespace print {

namespace {

// A malformed printer message fails before CUPS is asked anything, so the
// core can have root write this line once per message it sends: a few
// lines, then one every few seconds, after one that counts those not
// written.
svr::LineLimit failureLines(10, 5 * 1000);

void failureLine(const char* text)
{
  long heldBack = 0;
  if (!failureLines.allow(&heldBack))
    return;
  if (heldBack > 0)
    plat::putStderrLine(
        plat::DString("RootCoprocessPrinting: %ld more failures were not written", heldBack).get());
  plat::putStderrLine(plat::DString("RootCoprocessPrinting: %s", text).get());
}

// Set before the registration is tried, so a failing one is not repeated.
bool passwordCallbackSet = false;

void setPasswordCallback()
{
  if (passwordCallbackSet)
    return;
  passwordCallbackSet = true;
  cups::cupsSetPasswordCB(cups::emptyPassword);
}

class Descriptor {
public:
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() { close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd;
};

}  // namespace

RootCoprocessPrinting::RootCoprocessPrinting(io::MsgIpc* channel, int uid)
  : io::MsgIpc::Reader(channel), uid(uid)
{
  channel->registerReader(printerAddMsg, this);
  channel->registerReader(printerRemMsg, this);
  channel->registerReader(printerSetAllowedMsg, this);
  channel->registerReader(printerTidyMsg, this);
}

// The embedded printer goes first and removes its queues; the reader base
// then leaves the channel.
RootCoprocessPrinting::~RootCoprocessPrinting() {}

bool RootCoprocessPrinting::readMsg(const char* name, rdr::FramedInStream* is,
                                    io::MsgIpc* channel)
{
  bool result = false;
  try {
    setPasswordCallback();
    if (strcmp(name, printerAddMsg) == 0) {
      result = handleAdd(is);
    } else if (strcmp(name, printerRemMsg) == 0) {
      result = handleRemove(is);
    } else if (strcmp(name, printerSetAllowedMsg) == 0) {
      result = handleSetAllowed(is);
    } else if (strcmp(name, printerTidyMsg) == 0) {
      printer.tidy();
      result = true;
    }
  } catch (PrinterLockBusy& e) {
    // Another process has kept every name, or the user's own count, from
    // being looked at for the whole bound (one that its user stopped,
    // say): the request is answered as one whose name is in use, and may
    // be tried again.
    failureLine(e.text);
    printer.lastStatus = statusBusy;
    result = false;
  } catch (plat::Exception& e) {
    failureLine(e.text);
    printer.lastStatus = statusInternalError;
    result = false;
  }
  writePrinterResult(channel, result, printer.lastStatus);
  return true;
}

bool RootCoprocessPrinting::handleAdd(rdr::InStream* is)
{
  // One bound for both locks: a wait for the user's lock can be a wait for
  // another of the user's requests that waits for the names lock.
  plat::Time deadline = SharedPrinterLock::namesDeadline();
  char name[256], info[256], ppdFile[256], uriTail[256], allowedUsers[256], uriHead[256];
  is->readString8Into(name);
  is->readString8Into(info);
  is->readString8Into(ppdFile);
  is->readString8Into(uriTail);
  is->readString8Into(allowedUsers);
  is->readString8Into(uriHead);

  if (printer.added.size() >= static_cast<size_t>(maxSharedPrinters)) {
    printer.lastStatus = statusNotPossible;
    return false;
  }
  if (!nameIsFree(name))
    return false;
  if (!ownedByUser(SharedPrinterUri::make(uriHead, uriTail).get()))
    return false;

  // The peer chose the file: it is read with the peer's rights, and CUPS
  // gets exactly the copy that was made and measured. The user can make
  // the reading slow, so it is done before the lock is taken.
  Descriptor ppd(openAsUser(ppdFile, (uid_t)uid, maxPpdBytes));
  plat::DString ppdPath("/proc/self/fd/%d", ppd.fd);

  // The user's other sessions count and add under the same lock, so that
  // no two of them take the last place together.
  SharedPrinterLock lock(uid, deadline);
  if (AddRemPrinterDirect::sharedPrintersOf(uid) >= maxSharedPrintersPerUser) {
    printer.lastStatus = statusNotPossible;
    return false;
  }
  // Another user's coprocess may have taken the name since it was looked
  // up, and adding would then take that user's queue over: every
  // coprocess looks the name up again and adds under one lock.
  SharedPrinterLock names(SharedPrinterLock::EveryName(), deadline);
  if (!nameIsFree(name))
    return false;
  return printer.add(name, info, ppdPath.get(), uriTail, allowedUsers, uriHead);
}

bool RootCoprocessPrinting::nameIsFree(const char* name)
{
  bool notFound = false;
  plat::String existing;
  existing.adopt(cups::cupsGetDeviceUri(name, &notFound));
  if (!existing.isNull()) {
    printer.lastStatus = statusBusy;
    return false;
  }
  // Adding modifies a queue of that name if there is one: only CUPS's
  // own word that there is none lets the request through.
  if (!notFound)
    throw plat::ExceptionFmt("Cannot look up printer %s: %s", name, cups::cupsLastErrorString());
  return true;
}

bool RootCoprocessPrinting::handleRemove(rdr::InStream* is)
{
  char name[256];
  is->readString8Into(name);
  // Between the check and the delete, the queue must not be deleted and
  // made again by someone else, which adds do under this lock.
  SharedPrinterLock names{SharedPrinterLock::EveryName()};
  bool notFound = false;
  plat::String uri;
  uri.adopt(cups::cupsGetDeviceUri(name, &notFound));
  if (!ownedByUser(uri.get())) {
    // A queue of this channel's that someone else deleted, or deleted and
    // made again, must not keep its place among those it may add; one that
    // CUPS could not be asked about may still be there.
    if (notFound || !uri.isNull())
      printer.forgetIfReplaced(name, uri.get());
    return false;
  }
  return printer.removeWithUri(name, uri.get());
}

bool RootCoprocessPrinting::handleSetAllowed(rdr::InStream* is)
{
  char name[256], users[256];
  is->readString8Into(name);
  is->readString8Into(users);
  // CUPS changes whatever queue has the name when the change comes, and
  // makes one when none has: between the check and the change, the queue
  // must not be deleted, or deleted and made again by someone else, which
  // every coprocess does only under this lock.
  SharedPrinterLock names{SharedPrinterLock::EveryName()};
  plat::String uri;
  uri.adopt(cups::cupsGetDeviceUri(name));
  if (!ownedByUser(uri.get()))
    return false;
  return printer.setAllowed(name, users);
}

bool RootCoprocessPrinting::ownedByUser(const char* uri)
{
  SharedPrinterUri shared;
  if (shared.parse(uri) && shared.owner == uid)
    return true;
  printer.lastStatus = statusNotAuthorized;
  return false;
}

}  // namespace print
