// Shared printers through the CUPS client library, in the calling process.

#ifndef RIDO_ADDREMPRINTERDIRECT_H
#define RIDO_ADDREMPRINTERDIRECT_H

#include <set>

#include "lib1/plat/String.h"
#include "rido/AddRemPrinter.h"

namespace print {

class AddRemPrinterDirect : public AddRemPrinter {
public:
  AddRemPrinterDirect() {}
  // Removes every queue that this object added and did not remove.
  ~AddRemPrinterDirect() override;

  bool add(const char* name, const char* info, const char* ppdFile, const char* uriTail,
           const char* allowedUsers, const char* uriHead) override;
  bool remove(const char* name) override;
  bool setAllowed(const char* name, const char* users) override;
  // Examines every shared queue whose owner is the effective user, or every
  // one when running as root.
  void tidy() override;

  // The queues added and not removed since.
  std::set<plat::String> added;

private:
  // Whether the owner's print socket still exists after the sweep of dead
  // ones.
  static bool printSocketRemains(int owner, const char* socketId);
};

// From now on getAddRemPrinter makes an AddRemPrinterDirect in this process
// when it has no coprocess link.
void useAddRemPrinterDirect();

}  // namespace print

#endif
