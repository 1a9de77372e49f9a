#include "rido/AddRemPrinterDirect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "lib1/os/unix/Rendezvous.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/DynamicFn.h"
#include "rido/CupsAdmin.h"
#include "rido/CupsApi.h"
#include "rido/DestList.h"
#include "rido/PrinterMessages.h"
#include "rido/SharedPrinterLock.h"
#include "rido/SharedPrinterUri.h"

namespace print {

namespace {

// The names lock is root's, and only root's coprocesses add under it. A
// process of an ordinary user (the direct form without a coprocess) cannot
// take it and needs none: it deletes no more than CUPS lets its user.
// Raises NamesLockBusy when the lock is still held elsewhere at deadline.
void lockNamesAsRoot(std::optional<SharedPrinterLock>& names,
                     plat::Time deadline = SharedPrinterLock::namesDeadline())
{
  if (geteuid() == 0)
    names.emplace(SharedPrinterLock::EveryName(), deadline);
}

AddRemPrinter* makeAddRemPrinterDirect()
{
  return new AddRemPrinterDirect();
}

// Calls visit (name, device URI, parsed URI) for each CUPS destination that
// is a shared printer, in the library's order.
template <class Visit>
void eachSharedPrinter(Visit visit)
{
  cups::DestList dests;
  for (int i = 0; i < dests.count; i++) {
    const char* name = dests.dests[i].name;
    plat::String uri;
    uri.adopt(cups::cupsGetDeviceUri(name));
    SharedPrinterUri shared;
    if (shared.parse(uri.get()))
      visit(name, uri.get(), shared);
  }
}

// Whether the queue still has the device URI that it was given; false also
// when CUPS cannot tell.
bool stillGiven(const char* name, const plat::String& given)
{
  plat::String uri;
  uri.adopt(cups::cupsGetDeviceUri(name));
  return !uri.isNull() && uri == given;
}

// The listening socket's flag (__SO_ACCEPTCON) in the kernel's list of
// unix sockets.
const unsigned long acceptingConnections = 0x10000;

// Whether the line of the kernel's list of unix sockets is a listening
// socket bound at exactly path.
bool listensAt(const std::string& line, const char* path)
{
  unsigned long flags = 0;
  int end = -1;
  // "Num: RefCount Protocol Flags Type St Inode Path": the path, when the
  // socket has one, follows the inode after one space and ends the line.
  if (sscanf(line.c_str(), "%*s %*s %*s %lx %*s %*s %*s%n", &flags, &end) != 1 || end < 0)
    return false;
  return (flags & acceptingConnections) && line[end] == ' ' &&
         line.compare(end + 1, std::string::npos, path) == 0;
}

// Whether a socket bound at path listens, as the kernel's list of the unix
// sockets of this network namespace says; true when the list cannot be
// read. The list is the kernel's own, so reading it waits on nothing that a
// user holds, as a connect to the path, or even a look-up of the path in a
// directory that a user owns (and may have mounted a file system of their
// own on), could. A user can only add lines to it, by binding a path that
// holds a newline and a line of its own, never take a real line out: every
// socket starts a line of its own. So what a user writes there can only
// keep a queue, never have a live one deleted.
bool listenedOn(const char* path)
{
  std::ifstream list("/proc/net/unix");
  std::string line;
  while (std::getline(list, line)) {
    if (listensAt(line, path))
      return true;
  }
  return !list.eof();
}

}  // namespace

void useAddRemPrinterDirect()
{
  setAddRemPrinterDirectMaker(makeAddRemPrinterDirect);
}

AddRemPrinterDirect::~AddRemPrinterDirect()
{
  // One bound for the whole end, however many queues there are: when
  // another process keeps the names lock past it (one that its user
  // stopped, say), the queues left go to tidying and the session ends.
  plat::Time deadline = SharedPrinterLock::namesDeadline();
  for (const auto& queue : added) {
    try {
      std::optional<SharedPrinterLock> names;
      lockNamesAsRoot(names, deadline);
      if (stillGiven(queue.first.get(), queue.second))
        cups::cupsRemovePrinter(queue.first.get());
    } catch (NamesLockBusy&) {
      break;
    } catch (...) {
      // One queue that cannot be removed must not keep the others.
    }
  }
}

bool AddRemPrinterDirect::add(const char* name, const char* info, const char* ppdFile,
                              const char* uriTail, const char* allowedUsers, const char* uriHead)
{
  bool ok = cups::cupsAddPrinter(name, info, ppdFile, uriTail, allowedUsers, uriHead);
  if (ok)
    added[plat::String(name)] = SharedPrinterUri::make(uriHead, uriTail);
  lastStatus = cups::cupsLastError();
  return ok;
}

bool AddRemPrinterDirect::remove(const char* name)
{
  std::optional<SharedPrinterLock> names;
  lockNamesAsRoot(names);
  plat::String uri;
  if (added.count(plat::String(name)))
    uri.adopt(cups::cupsGetDeviceUri(name));
  return removeWithUri(name, uri.get());
}

bool AddRemPrinterDirect::removeWithUri(const char* name, const char* uri)
{
  auto queue = added.find(plat::String(name));
  if (queue != added.end()) {
    bool given = uri && queue->second == plat::String(uri);
    added.erase(queue);
    if (!given) {
      lastStatus = statusNotAuthorized;
      return false;
    }
  }
  bool ok = cups::cupsRemovePrinter(name);
  lastStatus = cups::cupsLastError();
  return ok;
}

bool AddRemPrinterDirect::forgetIfReplaced(const char* name, const char* uri)
{
  auto queue = added.find(plat::String(name));
  if (queue == added.end() || (uri && queue->second == plat::String(uri)))
    return false;
  added.erase(queue);
  return true;
}

int AddRemPrinterDirect::sharedPrintersOf(int owner)
{
  int count = 0;
  eachSharedPrinter([owner, &count](const char*, const char*, const SharedPrinterUri& shared) {
    if (shared.owner == owner)
      count++;
  });
  return count;
}

bool AddRemPrinterDirect::setAllowed(const char* name, const char* users)
{
  bool ok = cups::cupsSetAllowedUsers(name, users);
  lastStatus = cups::cupsLastError();
  return ok;
}

void AddRemPrinterDirect::tidy()
{
  // Root would otherwise probe and unlink inside directories that users
  // own. The rendezvous sweep does both through a checked directory and
  // leaves only the print sockets that answer (or that it could not probe),
  // so it runs first, and a queue whose socket is then gone is dead.
  os::cleanupStaleEndpoints(nullptr, "print");
  try {
    uid_t euid = geteuid();
    eachSharedPrinter([this, euid](const char* name, const char* uri,
                                   const SharedPrinterUri& shared) {
      if (euid != 0 && (int)euid != shared.owner)
        return;
      plat::String socket = printSocketPath(shared.owner, shared.socketId.get());
      if (printSocketRemains(shared.owner, socket.get()))
        return;
      removeDead(name, uri, socket.get());
    });
  } catch (plat::DynamicFnLoadFailed&) {
    // Without CUPS there are no queues to examine.
  }
}

void AddRemPrinterDirect::removeDead(const char* name, const char* deadUri, const char* socket)
{
  // The queue was judged by the device URI it had before the probe; since
  // then it may have been deleted and made again, by anyone, with a live
  // socket.
  std::optional<SharedPrinterLock> names;
  lockNamesAsRoot(names);
  plat::String uri;
  uri.adopt(cups::cupsGetDeviceUri(name));
  if (uri.isNull() || uri != plat::String(deadUri))
    return;
  // Its owner may have listened on the socket again since, or made the
  // queue again with the same socket: only a socket still gone now, with
  // no delete or add of the name possible before the delete, lets it go.
  // The check runs under the lock that every coprocess's printer changes
  // wait for, so it must not wait on anything a user holds.
  if (listenedOn(socket))
    return;
  // Dead whoever made it, this object or someone who took the name of one
  // it added: the name is forgotten and the queue goes.
  added.erase(plat::String(name));
  removeWithUri(name, uri.get());
}

plat::String AddRemPrinterDirect::printSocketPath(int owner, const char* socketId)
{
  char uidText[16] = "";
  plat::strAppendf(uidText, "%d", owner);
  plat::DString path;
  os::endpointPath(&path, socketId, uidText, "print", 0, -1);
  return plat::String(path.get());
}

bool AddRemPrinterDirect::printSocketRemains(int owner, const char* path)
{
  plat::String dir(path);
  char* slash = strrchr(dir.buf, '/');
  if (!slash)
    return false;
  *slash = '\0';
  // Only a directory that the owner (or root) holds and nobody else can
  // write to can hold the owner's socket; the sweep does not look into
  // any other, so what lies there tells nothing.
  struct stat st;
  if (lstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != (uid_t)owner && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return false;
  return lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace print
