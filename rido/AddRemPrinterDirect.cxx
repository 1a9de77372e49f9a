#include "rido/AddRemPrinterDirect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lib1/os/unix/Rendezvous.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/DynamicFn.h"
#include "rido/CupsAdmin.h"
#include "rido/CupsApi.h"
#include "rido/DestList.h"
#include "rido/SharedPrinterUri.h"

namespace print {

namespace {

AddRemPrinter* makeAddRemPrinterDirect()
{
  return new AddRemPrinterDirect();
}

}  // namespace

void useAddRemPrinterDirect()
{
  setAddRemPrinterDirectMaker(makeAddRemPrinterDirect);
}

AddRemPrinterDirect::~AddRemPrinterDirect()
{
  for (const plat::String& name : added) {
    try {
      cups::cupsRemovePrinter(name.get());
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
    added.insert(plat::String(name));
  lastStatus = cups::cupsLastError();
  return ok;
}

bool AddRemPrinterDirect::remove(const char* name)
{
  added.erase(plat::String(name));
  bool ok = cups::cupsRemovePrinter(name);
  lastStatus = cups::cupsLastError();
  return ok;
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
    cups::DestList dests;
    uid_t euid = geteuid();
    for (int i = 0; i < dests.count; i++) {
      const char* name = dests.dests[i].name;
      plat::String uri;
      uri.adopt(cups::cupsGetDeviceUri(name));
      SharedPrinterUri shared;
      if (!shared.parse(uri.get()))
        continue;
      if (euid != 0 && (int)euid != shared.owner)
        continue;
      if (!printSocketRemains(shared.owner, shared.socketId.get()))
        remove(name);
    }
  } catch (plat::DynamicFnLoadFailed&) {
    // Without CUPS there are no queues to examine.
  }
}

bool AddRemPrinterDirect::printSocketRemains(int owner, const char* socketId)
{
  char uidText[16] = "";
  plat::strAppendf(uidText, "%d", owner);
  plat::DString path;
  os::endpointPath(&path, socketId, uidText, "print", 0, -1);
  plat::String dir(path.get());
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
  return lstat(path.get(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace print
