// A descriptor manager with the event loop that the library leaves to a
// derived manager: it waits in select() on the descriptors that registered
// handlers are interested in, queues the ready ones and runs a pass. Tests use
// it to drive handlers through real descriptors.

#ifndef TESTS_LIB1_IO_SUPPORT_SELECTMANAGER_H
#define TESTS_LIB1_IO_SUPPORT_SELECTMANAGER_H

#include <map>

#include "lib1/io/FdHandler.h"
#include "lib1/io/FdManager.h"
#include "tests/support/Deadline.h"

namespace iotest {

class SelectManager : public io::FdManager {
public:
  struct Interest {
    bool read;
    bool write;
  };

  SelectManager() : io::FdManager(true), interestCalls(0) {}

  bool interestChanged(io::FdHandler* h, bool read, bool write, bool readExtraA, bool readExtraB,
                       bool other) override;

  // Waits at most ms (or until the next timer is due) for a descriptor of
  // interest, queues what is ready and runs one pass.
  void runOnce(int ms);
  // Turns until done() holds; false when it still does not after the
  // seconds of a hung run.
  template <class Pred>
  bool runUntil(Pred done)
  {
    testsupport::Deadline deadline(testsupport::childSeconds);
    while (!done()) {
      if (deadline.passed())
        return false;
      runOnce(10);
    }
    return true;
  }

  std::map<io::FdHandler*, Interest> interests;
  int interestCalls;
};

}  // namespace iotest

#endif
