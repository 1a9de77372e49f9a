#include "rido/OpenAsUser.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"
#include "rido/RunAsUser.h"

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
  OpenFailed = 1,
  NotRegular = 2,
  ReadFailed = 3,
  CopyFailed = 4,
  TooLarge = 5,
  PseudoFile = 6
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

// What the child does with the user's rights: opens the file and copies it.
// Runs between fork and _exit: system calls only.
struct OpenAct {
  const char* path;
  long maxBytes;

  void operator()(ChildAnswer* answer) const
  {
    Report report = {Opened, 0};
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

    if (openAsUserReplaceCopy && report.outcome == Opened)
      fd = openAsUserReplaceCopy(fd);
    if (openAsUserBeforeAnswer)
      openAsUserBeforeAnswer(path);
    *answer = {report.outcome, report.error, report.outcome == Opened ? fd : -1};
  }
};

}  // namespace

int openAsUser(const char* path, uid_t uid, long maxBytes)
{
  UserIdentity user = UserIdentity::ofAccount(uid);
  plat::Time deadline = plat::timeMonotonic() + answerTimeoutMs * plat::ticksPerMs;
  OpenAct act = {path, maxBytes};
  ChildAnswer answer = {0, 0, -1};
  ChildEnd end = runAsUser(&user, deadline, act, &answer);
  if (end == ChildEnd::timedOut)
    throw plat::Exception("openAsUser: the opening process did not answer in time");
  if (end == ChildEnd::noAnswer)
    throw plat::Exception("openAsUser: no answer from the opening process");
  Report report = {answer.outcome, answer.error};
  int fd = answer.fd;
  if (report.outcome != Opened && fd >= 0) {
    close(fd);
    fd = -1;
  }
  switch (report.outcome) {
  case Opened:
    break;
  case identityNotTaken:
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
