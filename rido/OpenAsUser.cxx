#include "rido/OpenAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"

namespace print {

void (*openAsUserBeforeAnswer)(const char* path) = nullptr;
int (*openAsUserReplaceCopy)(int copy) = nullptr;

namespace {

// The child runs as the desktop's owner, who can stop it or make its open
// hang (a FUSE mount, say): root waits for it this long, never for ever.
const int answerTimeoutMs = 5000;

// What the child reports; a descriptor travels with Opened only.
enum Outcome {
  Opened = 0,
  DropFailed = 1,
  OpenFailed = 2,
  NotRegular = 3,
  ReadFailed = 4,
  CopyFailed = 5,
  TooLarge = 6,
  PseudoFile = 7
};

struct Report {
  int outcome;
  int error;
};

// Kernel-made views of processes and of the kernel's own state, whose files
// call themselves regular but hold what the reader's process or the kernel
// is (memory layout, command line, descriptors, namespaces, settings), not
// what a user stored. A PPD file lies on a disk or network file system, on
// a union of those, on a user's FUSE mount or on tmpfs (devtmpfs and memory
// files report tmpfs as well): anything not named here stays readable.
// Magic numbers that <linux/magic.h> lacks are spelled out.
const unsigned long pseudoFileSystems[] = {
    PROC_SUPER_MAGIC,
    SYSFS_MAGIC,
    DEBUGFS_MAGIC,
    TRACEFS_MAGIC,
    SECURITYFS_MAGIC,
    SELINUX_MAGIC,
    SMACK_MAGIC,
    AAFS_MAGIC,
    CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,
    RDTGROUP_SUPER_MAGIC,
    DEVPTS_SUPER_MAGIC,
    BPF_FS_MAGIC,
    PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,
    BINFMTFS_MAGIC,
    BINDERFS_SUPER_MAGIC,
    NSFS_MAGIC,
    ANON_INODE_FS_MAGIC,
    DMA_BUF_MAGIC,
    SECRETMEM_MAGIC,
    USBDEVICE_SUPER_MAGIC,
    OPENPROM_SUPER_MAGIC,
    XENFS_SUPER_MAGIC,
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
};

bool onPseudoFileSystem(const struct statfs& fs)
{
  for (unsigned long magic : pseudoFileSystems) {
    if (static_cast<unsigned long>(fs.f_type) == magic)
      return true;
  }
  return false;
}

// Runs in the child before it takes the user's identity: nothing of root's
// stays open but the socket it answers on, so that no path (such as
// /proc/self/fd/N) can lead the user's open to a file that root holds.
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

// Runs in the child: the file's bytes in a sealed memory file, so that root
// reads only what the deadline let through and what nobody can change any
// more; -1 with the report set when that fails or the file is longer than
// maxBytes (a sparse file is as long as it says, whatever it cost).
int copyLimited(int fd, long maxBytes, Report* report)
{
  int copy = memfd_create("openAsUser", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) {
    *report = {CopyFailed, errno};
    return -1;
  }
  char buf[16384];
  long total = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *report = {ReadFailed, errno};
      break;
    }
    if (n == 0) {
      if (lseek(copy, 0, SEEK_SET) != 0 ||
          fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *report = {CopyFailed, errno};
        break;
      }
      return copy;
    }
    total += n;
    if (total > maxBytes) {
      *report = {TooLarge, 0};
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(copy, buf + done, n - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        break;
      done += w;
    }
    if (done < n) {
      *report = {CopyFailed, errno};
      break;
    }
  }
  close(copy);
  return -1;
}

// Runs between fork and _exit: system calls only.
[[noreturn]] void child(int sock, const char* path, long maxBytes, uid_t uid, gid_t gid,
                        const std::vector<gid_t>& groups)
{
  closeAllBut(sock);
  Report report = {Opened, 0};
  int fd = -1;
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    report = {DropFailed, errno};
  } else if (getresuid(&ru, &eu, &su) != 0 || getresgid(&rg, &eg, &sg) != 0 || ru != uid ||
             eu != uid || su != uid || rg != gid || eg != gid || sg != gid) {
    report = {DropFailed, EPERM};
  } else {
    fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    struct statfs fs;
    if (fd < 0) {
      report = {OpenFailed, errno};
    } else if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0) {
      report = {OpenFailed, errno};
    } else if (!S_ISREG(st.st_mode)) {
      report = {NotRegular, 0};
    } else if (onPseudoFileSystem(fs)) {
      report = {PseudoFile, 0};
    } else {
      int copy = copyLimited(fd, maxBytes, &report);
      close(fd);
      fd = copy;
    }
  }

  if (openAsUserReplaceCopy && report.outcome == Opened)
    fd = openAsUserReplaceCopy(fd);
  if (openAsUserBeforeAnswer)
    openAsUserBeforeAnswer(path);

  struct iovec iov = {&report, sizeof(report)};
  struct msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (report.outcome == Opened) {
    memset(control, 0, sizeof(control));
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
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

int openAsUser(const char* path, uid_t uid, long maxBytes)
{
  os::UserInfo user;
  user.lookup(nullptr, uid);
  gid_t gid = user.pw.pw_gid;
  std::vector<gid_t> groups(16);
  int count = (int)groups.size();
  while (getgrouplist(user.pw.pw_name, gid, groups.data(), &count) < 0) {
    // count now holds the number needed.
    if (count <= (int)groups.size())
      count = (int)groups.size() * 2;
    groups.resize(count);
  }
  groups.resize(count);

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
    child(socks[1], path, maxBytes, uid, gid, groups);
  }
  close(socks[1]);
  plat::Time deadline = plat::timeMonotonic() + answerTimeoutMs * plat::ticksPerMs;
  Report report = {-1, 0};
  int fd = -1;
  bool answered = receive(socks[0], &report, &fd, deadline);
  close(socks[0]);
  bool timedOut = !reap(pid, deadline);

  if (!answered && timedOut)
    throw plat::Exception("openAsUser: the opening process did not answer in time");
  if (!answered)
    throw plat::Exception("openAsUser: no answer from the opening process");
  if (report.outcome != Opened && fd >= 0) {
    close(fd);
    fd = -1;
  }
  switch (report.outcome) {
  case Opened:
    break;
  case DropFailed:
    throw plat::SystemExceptionFmt("Cannot take the identity of user %d", report.error, (int)uid);
  case OpenFailed:
    throw plat::SystemExceptionFmt("open(%s)", report.error, path);
  case NotRegular:
    throw plat::ExceptionFmt("%s is not a regular file", path);
  case ReadFailed:
    throw plat::SystemExceptionFmt("read(%s)", report.error, path);
  case CopyFailed:
    throw plat::SystemExceptionFmt("Cannot copy %s", report.error, path);
  case TooLarge:
    throw plat::ExceptionFmt("%s is larger than %ld bytes", path, maxBytes);
  case PseudoFile:
    throw plat::ExceptionFmt("%s is on a pseudo file system", path);
  default:
    throw plat::Exception("openAsUser: bad answer from the opening process");
  }
  if (fd < 0)
    throw plat::Exception("openAsUser: no descriptor from the opening process");
  // The child had no reason to send anything else; check what arrived: a
  // copy that nobody can change any more, within the bound.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw plat::ExceptionFmt("%s is not a regular file", path);
  }
  const int sealed = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & sealed) != sealed) {
    close(fd);
    throw plat::ExceptionFmt("openAsUser: the copy of %s is not sealed", path);
  }
  if (st.st_size > maxBytes) {
    close(fd);
    throw plat::ExceptionFmt("openAsUser: the copy of %s is larger than %ld bytes", path,
                             maxBytes);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace print
