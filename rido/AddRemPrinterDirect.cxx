#include "rido/AddRemPrinterDirect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "lib1/os/unix/Rendezvous.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/DynamicFn.h"
#include "rido/CupsAdmin.h"
#include "rido/CupsApi.h"
#include "rido/DestList.h"
#include "rido/PrinterMessages.h"
#include "rido/ProbeAsUser.h"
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

// The whole of a tidy holds the names lock, which every coprocess's
// printer changes wait for, about this long at most, however many queues
// look dead and whatever their owners do: each probe of a socket under the
// lock gets at most probeBound of what is left. A queue not judged by
// then is kept for a later tidy.
const plat::Time namesBudget = 1000 * plat::ticksPerMs;
const plat::Time probeBound = 250 * plat::ticksPerMs;

// Adds the time from its making to its end to *held.
class Holding {
public:
  explicit Holding(plat::Time* held) : held(held), since(plat::timeMonotonic()) {}
  ~Holding() { *held += plat::timeMonotonic() - since; }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

  // The end of the budget.
  plat::Time budgetEnd() const { return since + namesBudget - *held; }

private:
  plat::Time* held;
  plat::Time since;
};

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
  // so it runs first, and a queue whose socket is then gone looks dead.
  os::cleanupStaleEndpoints(nullptr, "print");
  try {
    uid_t euid = geteuid();
    std::map<int, std::optional<UserIdentity>> owners;
    plat::Time held = 0;
    eachSharedPrinter([&](const char* name, const char* uri, const SharedPrinterUri& shared) {
      if (euid != 0 && (int)euid != shared.owner)
        return;
      // The rest are left to a later tidy.
      if (held >= namesBudget)
        return;
      plat::String socket = printSocketPath(shared.owner, shared.socketId.get());
      if (printSocketRemains(shared.owner, socket.get()))
        return;
      // A process of the owner's own probes as itself.
      if (euid != 0) {
        removeDead(name, uri, socket.get(), shared.owner, nullptr, &held);
        return;
      }
      // Looked up before the names lock is taken: the databases may take
      // their time.
      auto known = owners.find(shared.owner);
      if (known == owners.end())
        known = owners.emplace(shared.owner, probeIdentity(shared.owner)).first;
      // Without the owner's identity the socket cannot be asked about.
      if (known->second)
        removeDead(name, uri, socket.get(), shared.owner, &*known->second, &held);
    });
  } catch (plat::DynamicFnLoadFailed&) {
    // Without CUPS there are no queues to examine.
  }
}

void AddRemPrinterDirect::removeDead(const char* name, const char* deadUri, const char* socket,
                                     int owner, const UserIdentity* identity, plat::Time* held)
{
  // The queue was judged by the device URI it had before the probe; since
  // then it may have been deleted and made again, by anyone, with a live
  // socket.
  std::optional<SharedPrinterLock> names;
  lockNamesAsRoot(names);
  Holding holding(held);
  plat::String uri;
  uri.adopt(cups::cupsGetDeviceUri(name));
  if (uri.isNull() || uri != plat::String(deadUri))
    return;
  // Its owner may have listened on the socket again since, or made the
  // queue again with the same socket: only a socket that nobody listens on
  // now, with no delete or add of the name possible before the delete,
  // lets it go. The probe runs under the lock that every coprocess's
  // printer changes wait for, so it asks with the owner's rights in a
  // child that root waits for only until the deadline, and only the socket
  // at the path counts: nobody else's socket, whatever its name, and
  // nothing that other namespaces hold.
  plat::Time deadline = std::min(plat::timeMonotonic() + probeBound, holding.budgetEnd());
  if (deadline <= plat::timeMonotonic() ||
      probeAsUser(socket, (uid_t)owner, identity, deadline) != Listener::nobody)
    return;
  // Dead whoever made it, this object or someone who took the name of one
  // it added: the name is forgotten and the queue goes.
  added.erase(plat::String(name));
  removeWithUri(name, uri.get());
}

std::optional<UserIdentity> AddRemPrinterDirect::probeIdentity(int owner)
{
  try {
    return UserIdentity::ofAccount((uid_t)owner);
  } catch (plat::SystemException& e) {
    if (e.error != 0)
      return std::nullopt;
  }
  // A user ID that no account has (one removed since it made its queues)
  // has no group of its own: the probe takes the user ID as its group, as
  // a user's private group, with no others. What it looks at is the
  // owner's own, which the owner's permission bits decide.
  return UserIdentity{(uid_t)owner, (gid_t)owner, {}};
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
