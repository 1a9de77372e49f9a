// Shared printers through the CUPS client library, in the calling process.

#ifndef RIDO_ADDREMPRINTERDIRECT_H
#define RIDO_ADDREMPRINTERDIRECT_H

#include <map>
#include <optional>

#include "lib1/plat/String.h"
#include "lib1/plat/Time.h"
#include "rido/AddRemPrinter.h"
#include "rido/RunAsUser.h"

namespace print {

class AddRemPrinterDirect : public AddRemPrinter {
public:
  AddRemPrinterDirect() {}
  // Removes every queue that this object added and did not remove, while it
  // still has the device URI that this object gave it.
  //
  // Every deletion looks the queue's device URI up and deletes the queue
  // under SharedPrinterLock::EveryName, the lock under which every
  // coprocess adds: a name that was judged by its URI cannot be given to
  // another queue (another user's, say) before the delete that follows.
  // All the deletions share one bound on the wait for that lock: when it
  // passes, the queues left are left to tidying, so that a holder of the
  // lock cannot keep a session's end from ending.
  ~AddRemPrinterDirect() override;

  // Remembers the queue only when CUPS made it.
  bool add(const char* name, const char* info, const char* ppdFile, const char* uriTail,
           const char* allowedUsers, const char* uriHead) override;
  // A queue that this object added is removed only while it still has the
  // device URI that this object gave it: one that was deleted behind its
  // back and made again under the same name (by another user, or another
  // session) is someone else's. Such a queue is forgotten and left alone,
  // with the status statusNotAuthorized.
  bool remove(const char* name) override;
  // remove, for a caller that holds SharedPrinterLock::EveryName and has
  // asked CUPS for the queue's device URI (null when it has none) under it.
  bool removeWithUri(const char* name, const char* uri);
  bool setAllowed(const char* name, const char* users) override;
  // Examines every shared queue whose owner is the effective user, or every
  // one when running as root, and removes those whose print socket nobody
  // listens on. The checks made under SharedPrinterLock::EveryName share
  // a budget of about a second, whatever the owners do: a queue that could
  // not be judged within it, or whose check failed, is kept for a later
  // tidy.
  void tidy() override;

  // Forgets the queue when this object added it and its device URI is now
  // uri (null when there is none) rather than the one this object gave it;
  // true when it did.
  bool forgetIfReplaced(const char* name, const char* uri);

  // The number of shared queues that CUPS holds for the owner, counted from
  // their device URIs.
  static int sharedPrintersOf(int owner);

  // The queues added and not removed since, each with the device URI that
  // it was given.
  std::map<plat::String, plat::String> added;

private:
  // Tidying's removal of a queue of owner's that had deadUri when its
  // print socket was found gone: only while it still has that URI and a
  // probe with identity (this process's own when null) finds that nobody
  // listens at the socket's path. *held is the time that the tidy has held
  // the names lock so far, which this adds to.
  void removeDead(const char* name, const char* deadUri, const char* socket, int owner,
                  const UserIdentity* identity, plat::Time* held);
  // The identity in which the owner's sockets are probed; none when the
  // databases cannot tell.
  static std::optional<UserIdentity> probeIdentity(int owner);
  // The path of the owner's print socket socketId.
  static plat::String printSocketPath(int owner, const char* socketId);
  // Whether the owner's print socket at path still exists after the sweep
  // of dead ones.
  static bool printSocketRemains(int owner, const char* path);
};

// From now on getAddRemPrinter makes an AddRemPrinterDirect in this process
// when it has no coprocess link.
void useAddRemPrinterDirect();

}  // namespace print

#endif
