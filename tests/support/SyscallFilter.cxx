/*
 * Installs seccomp filters that decide by system call number alone. failSystemCall and
 * answerSystemCall share one small program and differ in its action: an errno, or a SIGSYS whose
 * handler puts a result into the interrupted registers. superviseSystemCalls instead returns a
 * listener descriptor; the supervisor takes a call from it with nextSupervisedCall and releases it
 * by passing the same SupervisedCall to letSupervisedCallRun.
 */
#include "tests/support/SyscallFilter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace testsupport {

namespace {

// Calls of number nr end in action; every other call goes through.
bool filterSystemCall(long nr, unsigned action)
{
  // A match falls through to action; a mismatch skips one instruction and reaches ALLOW.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
  // An unprivileged process may install a filter only after no_new_privs is set, which also stops
  // set-user-ID programs it runs later from gaining rights.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// One answer serves the whole process: a second answerSystemCall replaces it for numbers trapped
// earlier as well.
SystemCallAnswer answerFn = nullptr;

// The trapped call's arguments and result are in the registers of the
// interrupted context; its result is what that context finds on return.
void onTrappedCall(int, siginfo_t*, void* context)
{
  mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  const long args[6] = {m.gregs[REG_RDI], m.gregs[REG_RSI], m.gregs[REG_RDX],
                        m.gregs[REG_R10], m.gregs[REG_R8],  m.gregs[REG_R9]};
  m.gregs[REG_RAX] = answerFn(args);
#elif defined(__aarch64__)
  // x0 carries both the first argument and the result, so the arguments are copied out first.
  const long args[6] = {static_cast<long>(m.regs[0]), static_cast<long>(m.regs[1]),
                        static_cast<long>(m.regs[2]), static_cast<long>(m.regs[3]),
                        static_cast<long>(m.regs[4]), static_cast<long>(m.regs[5])};
  m.regs[0] = static_cast<unsigned long long>(answerFn(args));
#else
  (void)m;
#endif
}

}  // namespace

bool failSystemCall(long nr, int err)
{
  // The errno sits in the low 16 bits of the action: ENOSYS, 38, gives 0x00050026.
  return filterSystemCall(nr, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA));
}

bool answerSystemCall(long nr, SystemCallAnswer answer)
{
#if defined(__x86_64__) || defined(__aarch64__)
  answerFn = answer;
  struct sigaction action = {};
  action.sa_sigaction = onTrappedCall;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // The handler comes first, as an unhandled SIGSYS ends the process. The signal is blocked while
  // the handler runs, so answer must not make call nr itself, which would be fatal too.
  return sigaction(SIGSYS, &action, nullptr) == 0 && filterSystemCall(nr, SECCOMP_RET_TRAP);
#else
  (void)nr;
  (void)answer;
  return false;
#endif
}

int superviseSystemCalls(std::initializer_list<long> nrs)
{
  std::vector<struct sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  for (long nr : nrs) {
    // The loaded number stays in place between tests, so each entry adds just a test and a return:
    // two entries make 1 + 4 + 1 = 6 instructions.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

bool nextSupervisedCall(int listener, int timeoutMs, SupervisedCall* call)
{
  struct pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0)
    return false;
  // The kernel rejects a receive buffer that is not zeroed.
  struct seccomp_notif received = {};
  // ENOENT: the caller was ended before it was received.
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &received) != 0)
    return false;
  call->pid = static_cast<pid_t>(received.pid);
  call->id = received.id;
  return true;
}

bool letSupervisedCallRun(int listener, const SupervisedCall& call)
{
  struct seccomp_notif_resp answer = {};
  answer.id = call.id;
  // This flag is accepted only with val and error at zero, as the initialiser left them.
  answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  return ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0 || errno == ENOENT;
}

}  // namespace testsupport
