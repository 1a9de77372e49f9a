// Making one system call fail, or answering it in the process itself, for
// the rest of a (child) process, to reach the paths a kernel without it or
// one that refuses it would take, or to make what it returns fixed.

#ifndef TESTS_SUPPORT_SYSCALLFILTER_H
#define TESTS_SUPPORT_SYSCALLFILTER_H

#include <sys/types.h>

#include <initializer_list>

namespace testsupport {

// Every later call of number nr in the calling process fails with err
// (through a seccomp filter, which cannot be lifted again: use it in a
// child). False when the filter cannot be installed.
bool failSystemCall(long nr, int err);

// Every later call of number nr in the calling process is answered by
// answer, given the call's six arguments, instead of the kernel: what it
// returns is the call's result (a negative errno for a failure). The
// seccomp filter traps the call into a handler of SIGSYS, so answer must
// be safe to run in a signal handler. Use it in a child with one thread.
// False when the handler or the filter cannot be installed, or on a
// machine whose registers this does not know.
typedef long (*SystemCallAnswer)(const long args[6]);
bool answerSystemCall(long nr, SystemCallAnswer answer);

// Every later call of a number in nrs, in the calling process and in all
// that it starts, waits until a supervisor lets it go on: the descriptor
// returned (close-on-exec), which receives each such call as a seccomp
// notification; -1 when the filter cannot be installed.
int superviseSystemCalls(std::initializer_list<long> nrs);

// A supervised call, waiting for the supervisor: the caller (its process
// ID in the supervisor's namespace) is stopped in it until then.
struct SupervisedCall {
  pid_t pid;
  unsigned long long id;
};
// The next supervised call within timeoutMs; false when none came.
bool nextSupervisedCall(int listener, int timeoutMs, SupervisedCall* call);
// Lets the call go on as the kernel would have made it (false when the
// answer cannot be given; a caller that was ended meanwhile needs none).
bool letSupervisedCallRun(int listener, const SupervisedCall& call);

}  // namespace testsupport

#endif
