// PAM's failure delay, taken by the caller instead of slept.
//
// After a failed authentication PAM waits for the delay that its modules
// asked for, inside pam_authenticate. While a PamFailDelay exists, the PAM
// transactions of this thread hand that delay to it through PAM's
// fail-delay hook instead, and its holder makes the refusal wait: the root
// coprocess holds back only that connection's answer and serves the others
// meanwhile. Without one, PAM sleeps as it always does.

#ifndef LIBS_SVR_UNIX_PAMFAILDELAY_H
#define LIBS_SVR_UNIX_PAMFAILDELAY_H

namespace svr {

class PamFailDelay {
public:
  // The new one is the current one until it is destroyed.
  PamFailDelay();
  ~PamFailDelay();
  PamFailDelay(const PamFailDelay&) = delete;
  PamFailDelay& operator=(const PamFailDelay&) = delete;

  // The longest delay that a failed authentication asked for, in
  // microseconds; 0 when none failed.
  unsigned long delayUs() const { return us; }

  // Null when the caller sleeps.
  static PamFailDelay* current();
  // PAM's hook, in the form PAM_FAIL_DELAY takes: a failure's delay is
  // recorded in the current one.
  static void hook(int status, unsigned usec, void* appdata);

private:
  PamFailDelay* previous;
  unsigned long us;
};

}  // namespace svr

#endif
