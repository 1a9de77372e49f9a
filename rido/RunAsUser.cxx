#include "rido/RunAsUser.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/Exception.h"

namespace print {

namespace {

// What travels on the answer socket besides the descriptor.
struct Report {
  int outcome;
  int error;
};

// Runs in the child before it takes the user's identity: nothing of root's
// stays open but the socket it answers on, so that no path (such as
// /proc/self/fd/N) can lead the user's act to a file that root holds.
// Enumerating through /proc would depend on what it guards against, so a
// kernel without close_range gets the whole table closed one at a time.
void closeAllBut(int keep)
{
  unsigned kept = static_cast<unsigned>(keep);
  if ((kept == 0 || close_range(0, kept - 1, 0) == 0) && close_range(kept + 1, ~0U, 0) == 0)
    return;
  int last = descriptorTableEnd();
  for (int fd = 0; fd < last; fd++) {
    if (fd != keep)
      close(fd);
  }
}

// Runs in the child: whether it now has the identity, and nothing of
// root's in its user or group IDs.
bool takeIdentity(const UserIdentity& who, int* error)
{
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (setgroups(who.groups.size(), who.groups.data()) != 0 || setgid(who.gid) != 0 ||
      setuid(who.uid) != 0) {
    *error = errno;
    return false;
  }
  if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0 || ru != who.uid ||
      eu != who.uid || su != who.uid || rg != who.gid || eg != who.gid || sg != who.gid) {
    *error = EPERM;
    return false;
  }
  return true;
}

// Runs between fork and _exit: system calls only.
[[noreturn]] void child(int sock, const UserIdentity* identity, ChildAct act, void* context)
{
  closeAllBut(sock);
  ChildAnswer answer = {0, 0, -1};
  int error = 0;
  if (identity && !takeIdentity(*identity, &error))
    answer = {identityNotTaken, error, -1};
  else
    act(context, &answer);

  Report report = {answer.outcome, answer.error};
  struct iovec iov = {&report, sizeof(report)};
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (answer.fd >= 0) {
    memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &answer.fd, sizeof(int));
  }
  while (sendmsg(sock, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  _exit(0);
}

int msLeft(plat::Time deadline)
{
  plat::Time left = (deadline - plat::timeMonotonic()) / plat::ticksPerMs;
  return left > 0 ? static_cast<int>(left) : 0;
}

// The report and, with it, the descriptor; false when the child sent none
// before it ended or before the deadline.
bool receive(int sock, Report* report, int* fd, plat::Time deadline)
{
  struct pollfd ready = {sock, POLLIN, 0};
  int rv;
  while ((rv = poll(&ready, 1, msLeft(deadline))) < 0 && errno == EINTR) {
  }
  if (rv <= 0)
    return false;
  struct iovec iov = {report, sizeof(*report)};
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  while ((n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n != (ssize_t)sizeof(*report))
    return false;
  for (struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
        cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
      memcpy(fd, CMSG_DATA(cmsg), sizeof(int));
  }
  // A record cut short or a descriptor lost on the way is no answer.
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
    return false;
  }
  return true;
}

// Reaps the child, killing it when it has not ended by the deadline; false
// when it had to be killed.
bool reap(pid_t pid, plat::Time deadline)
{
  int status;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR))
      return true;
    if (got == 0 && msLeft(deadline) == 0)
      break;
    if (got == 0)
      usleep(2000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

UserIdentity UserIdentity::ofAccount(uid_t uid)
{
  os::UserInfo user;
  user.lookup(nullptr, uid);
  UserIdentity who{uid, user.pw.pw_gid, std::vector<gid_t>(16)};
  int count = (int)who.groups.size();
  while (getgrouplist(user.pw.pw_name, who.gid, who.groups.data(), &count) < 0) {
    // count now holds the number needed.
    if (count <= (int)who.groups.size())
      count = (int)who.groups.size() * 2;
    who.groups.resize(count);
  }
  who.groups.resize(count);
  return who;
}

ChildEnd runAsUser(const UserIdentity* identity, plat::Time deadline, ChildAct act,
                   void* context, ChildAnswer* answer)
{
  // A stream pair: the child's end closes when it dies, which ends the wait
  // at once.
  int socks[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks) != 0)
    throw plat::SystemException("socketpair", errno);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(socks[0]);
    close(socks[1]);
    throw plat::SystemException("fork", err);
  }
  if (pid == 0) {
    close(socks[0]);
    child(socks[1], identity, act, context);
  }
  close(socks[1]);
  Report report = {0, 0};
  int fd = -1;
  bool answered = receive(socks[0], &report, &fd, deadline);
  close(socks[0]);
  bool timedOut = !reap(pid, deadline);
  if (!answered)
    return timedOut ? ChildEnd::timedOut : ChildEnd::noAnswer;
  *answer = {report.outcome, report.error, fd};
  return ChildEnd::answered;
}

}  // namespace print
