#include "rido/Launcher.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/Env.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/os/unix/LaunchProcess.h"
#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Path.h"
#include "lib1/plat/Stderr.h"
#include "rido/RootCoprocess.h"
#include "rido/RootHelper.h"
#include "rido/RootsDir.h"

extern char** environ;

namespace {

const char* const coreName = "Rido-core";
const char* const installPrefix = "Rido";

// Starts the root coprocess from the checked file, drops to the caller's
// user ID and leaves the launcher's end of the socket, inheritable, in
// ROOT_COPROCESS_FD.
void startRootCoprocess(int ownFd)
{
  ensureX11UnixDir();

  RootCoprocess setUp;
  os::LaunchProcess launch(std::vector<const char*>(), 1);
  launch.callback = &setUp;
  launch.execFd = ownFd;

  int childFd = -1;
  int parentEnd = launch.redirectSocketPair(&childFd);

  char fdText[16] = "";
  plat::strAppendf(fdText, "%d", childFd);
  char uidText[16] = "";
  plat::strAppendf(uidText, "%d", static_cast<int>(getuid()));
  char* own = nullptr;
  os::getExecutable(&own, nullptr, false, false);
  plat::String ownPath;
  ownPath.adopt(own);

  std::vector<plat::String> args;
  makeArgList(args, ownPath.get(), "-rootHelper", uidText, fdText, nullptr);
  std::vector<const char*> argv;
  for (const plat::String& a : args)
    argv.push_back(a.get());
  launch.setArgs(argv);
  launch.start();

  uid_t uid = getuid();
  if (setuid(uid) != 0)
    throw plat::Exception("failed to drop euid");
  os::checkIds(uid, static_cast<gid_t>(-1));

  char endText[16] = "";
  plat::strAppendf(endText, "%d", parentEnd);
  os::setEnv("ROOT_COPROCESS_FD", endText);
  setInheritable(parentEnd, true, false);
  // Leaving the scope detaches the child and closes the launcher's copy of
  // the child's end.
}

bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Executes the core that openCoreAt opened; returns only on failure, with
// errno set. A binary runs from the descriptor, which the exec closes, so
// the file that runs is the one that was checked whatever its path names
// meanwhile. An interpreted core (a script) cannot: the kernel hands its
// interpreter a name to open the file by, here "/dev/fd/N" of a descriptor
// that the exec closes, and fails with ENOENT. Keeping that descriptor open
// would leave it in the core and in everything the core starts, and give
// the core "/dev/fd/N" for its own name. So a script runs by its resolved
// path, which is then also its interpreter's argument and the core's first
// argument, and only when nobody but root can make that path name another
// file: every directory down to it is root's (as for the launcher's own
// path) and its entry is the file that was checked. Then the interpreter
// reads what was checked. A script elsewhere is refused with EACCES, and
// `why` says which part of its path is not root's; a core that cannot
// start at all fails by either route as its exec does.
void execCore(int coreFd, const char* corePath, char** argv, Refusal& why)
{
  fexecve(coreFd, argv, environ);
  if (errno != ENOENT)
    return;
  plat::String dirPath, base;
  plat::pathDirName(dirPath, corePath);
  plat::pathBaseName(base, corePath);
  int dir = -1;
  if (corePath[0] != '/')
    plat::strAppendf(why, "%s is not an absolute path", corePath);
  else
    dir = openRootsDir(dirPath.get(), &why);
  struct stat entry, opened;
  bool held = dir >= 0 && fstatat(dir, base.get(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISREG(entry.st_mode) && fstat(coreFd, &opened) == 0 && sameFile(entry, opened);
  if (dir >= 0) {
    close(dir);
    if (!held)
      plat::strAppendf(why, "%s is no longer the file that was checked", corePath);
  }
  if (!held) {
    plat::strAppendf(why, "; a script core runs by its path, which must be root's all the way down");
    errno = EACCES;
    return;
  }
  execv(corePath, argv);
}

}  // namespace

TrustedInstall::~TrustedInstall()
{
  if (dirFd >= 0)
    close(dirFd);
  if (fileFd >= 0)
    close(fileFd);
}

bool TrustedInstall::open(const char* ownPath)
{
  if (!ownPath || ownPath[0] != '/')
    return false;
  char executed[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", executed, sizeof(executed));
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(executed)))
    return false;
  executed[n] = 0;
  if (std::strcmp(executed, ownPath) != 0)
    return false;
  struct stat running;
  if (stat("/proc/self/exe", &running) != 0)
    return false;

  // The directory that holds the launcher must be writable by root alone:
  // the coprocess reads its configuration from beside it.
  plat::String dirPath;
  plat::pathDirName(dirPath, ownPath);
  plat::String base;
  plat::pathBaseName(base, ownPath);
  int dir = openRootsDir(dirPath.get());
  if (dir < 0)
    return false;
  struct stat st;
  int file = openat(dir, base.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_ISUID | S_IXUSR)) != (S_ISUID | S_IXUSR) || !sameFile(st, running)) {
    if (file >= 0)
      close(file);
    close(dir);
    return false;
  }
  dirFd = dir;
  fileFd = file;
  return true;
}

int openCoreAt(int dirFd, const char* corePath)
{
  int fd = openat(dirFd, coreName, O_PATH | O_CLOEXEC);
  struct stat opened, checked;
  if (fd >= 0 && fstat(fd, &opened) == 0 && stat(corePath, &checked) == 0 &&
      sameFile(opened, checked))
    return fd;
  if (fd >= 0)
    close(fd);
  // What the lookup found is not what the directory holds now.
  throw plat::ExceptionFmt("%s does not exist or is not executable", coreName);
}

void ensureDir(const char* path, mode_t mode, uid_t uid, gid_t gid)
{
  struct stat st;
  if (stat(path, &st) == 0)
    return;
  mode_t previous = umask(0);
  if (mkdir(path, 0700) == 0) {
    // The new directory is changed through a descriptor, so that nothing
    // swapped in at its name meanwhile is touched.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (fchown(fd, uid, gid) != 0) {
      }
      if (fchmod(fd, mode) != 0) {
      }
      close(fd);
    }
  }
  umask(previous);
}

void ensureX11UnixDir()
{
  ensureDir("/tmp/.X11-unix", 01777, 0, 0);
}

void makeArgList(std::vector<plat::String>& out, const char* first, ...)
{
  out.clear();
  va_list more;
  va_start(more, first);
  for (const char* s = first; s; s = va_arg(more, const char*))
    out.push_back(plat::String(s));
  va_end(more);
}

int launcherMain(int argc, char** argv)
{
  try {
    if (argc < 1 || !argv || !argv[0])
      throw plat::Exception("Bad argv");
    struct stat st;
    for (int fd = 0; fd <= 2; fd++) {
      if (fstat(fd, &st) != 0)
        throw plat::Exception("stdio not initialised");
    }

    plat::String ownPath = os::searchPath(argv[0], true);
    bool setuidMode = geteuid() == 0 && getuid() != 0;
    TrustedInstall install;
    if (setuidMode) {
      plat::String base;
      if (ownPath.get())
        plat::pathBaseName(base, ownPath.get());
      if (!os::isSetuidRootFile(ownPath.get()) || !plat::strStartsWith(base.get(), installPrefix) ||
          !install.open(ownPath.get()))
        throw plat::Exception("Bad argv0");
    }
    os::setOwnExecutable(ownPath.get());

    if (argc == 4 && std::strcmp(argv[1], "-rootHelper") == 0)
      rootHelper(argv + 2);

    char* found = nullptr;
    os::getExecutable(&found, coreName, true, false);
    plat::String corePath;
    corePath.adopt(found);

    if (setuidMode) {
      // The core that runs is the one in the checked directory, not
      // whatever its path names by the time of the exec.
      int coreFd = openCoreAt(install.dirFd, corePath.get());
      startRootCoprocess(install.fileFd);
      argv[0] = corePath.buf;
      Refusal refusal = "";
      execCore(coreFd, corePath.get(), argv, refusal);
      plat::SystemException failed("execv", errno);
      if (refusal[0])
        failed.appendf(": %s", refusal);
      throw failed;
    }
    argv[0] = corePath.buf;
    execv(corePath.get(), argv);
    throw plat::SystemException("execv", errno);
  } catch (plat::Exception& e) {
    plat::putStderrLine(e.text);
    return 1;
  }
}
