// The set-up of the root coprocess's child between fork and exec.
//
// The coprocess is executed fully root (real, effective and saved IDs 0), so
// it is no secure executable: the C library honours whatever environment it
// gets. The child therefore keeps only the locale variables and a TZ that
// names no file outside the time-zone database, and becomes root with the
// umask 022. It also starts from a clean process state: no supplementary
// groups, a session of its own, every signal at its default action and
// none blocked, "/" as working directory, no descriptor but 0-2 and
// those the launch arranged, and resource limits of its own.

#ifndef RIDO_ROOTCOPROCESS_H
#define RIDO_ROOTCOPROCESS_H

#include "lib1/os/unix/LaunchProcess.h"

class RootCoprocess : public os::LaunchProcess::ChildCallback {
public:
  // Reports a failure to change or verify the IDs on the launch's error
  // pipe, so that the launcher fails instead of starting the core with a
  // dead peer.
  void beforeExec(os::LaunchProcess* lp, int* errFd) override;

  // TZ values that the C library reads as a path anywhere but the time-zone
  // database ("/..." or ":/..." and any ".." component) are dropped.
  static bool isSafeTz(const char* value);
};

#endif
