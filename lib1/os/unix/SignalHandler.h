// Signal dispatch: POSIX signals turned into ordinary events of a descriptor
// manager's loop.
//
// The only work done in signal context is writing the signal's number as one
// byte into a socket pair; the dispatcher reads those bytes as a descriptor
// handler on the manager's thread and calls every callback registered for
// the signal. Signals that arrive faster than they are dispatched may
// coalesce once the socket is full, so a callback checks the state it cares
// about (for SIGCHLD: every child) rather than counting calls.
//
// It also provides the mask handling that a launcher needs around fork:
// blockSignals before the fork; in the child resetHandlers, then
// restoreMask; in the parent restoreMask (also when the fork failed).

#ifndef LIB1_OS_UNIX_SIGNALHANDLER_H
#define LIB1_OS_UNIX_SIGNALHANDLER_H

#include <signal.h>

#include <vector>

#include "lib1/io/FdHandler.h"

namespace io {
class FdManager;
}

namespace os {

class SignalHandler : private io::FdHandler {
public:
  class Callback {
  public:
    virtual void handleSignal(int signal) = 0;
    virtual ~Callback() {}
  };

  // What blockSignals saved, kept by the caller around a fork.
  struct SavedMask {
    SavedMask() : blocked(false), maxSignal(0)
    {
      sigemptyset(&signals);
      sigemptyset(&oldMask);
    }

    // The mask below must still be restored.
    bool blocked;
    int maxSignal;
    // The signals that have callbacks.
    sigset_t signals;
    sigset_t oldMask;
  };

  // The process-wide dispatcher, created on first use.
  static SignalHandler& instance();

  // Registers (add) or removes a callback, which is not owned. The first
  // registration ties the dispatcher to the calling thread's descriptor
  // manager, which must exist. A signal keeps its handler while it has a
  // callback; its last removal restores the default action.
  void setHandler(int signal, Callback* cb, bool add);
  // Reads the pending signal bytes and calls the callbacks of each signal,
  // the last registered first. A callback may register or remove callbacks,
  // itself included, while it runs.
  void processRead() override;

  // Blocks every signal that has a callback, before a fork.
  void blockSignals(SavedMask* m);
  // In the child after a fork: the default action for those signals, so
  // that no callback of the parent can fire there. Async-signal-safe.
  void resetHandlers(SavedMask* m);
  // In both processes after a fork: the mask from before blockSignals.
  void restoreMask(SavedMask* m);

  // "SIGHUP" .. "SIGSYS" for the Linux numbers 1 to 31; null otherwise.
  static const char* signalName(int signal);

private:
  SignalHandler();
  ~SignalHandler() override;
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  void fdManagerGone() override;

  struct Registration {
    int signal;
    Callback* callback;
  };

  std::vector<Registration> registrations;
  // The working copy while one signal byte is dispatched.
  std::vector<Registration> dispatchList;
  io::FdManager* fdMgr;
};

}  // namespace os

#endif
