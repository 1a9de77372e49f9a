#include "rido/Launcher.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/Env.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/os/unix/LaunchProcess.h"
#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Path.h"
#include "rido/RootCoprocess.h"
#include "rido/RootHelper.h"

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

// Root's, and nobody else may add, rename or remove entries. A sticky
// directory of root's is enough where only root's entries are used: there
// nobody else can rename or remove them.
bool isTrustedDir(const struct stat& st, bool stickyWillDo)
{
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0)
    return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stickyWillDo && (st.st_mode & S_ISVTX));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Executes the core that openCoreAt opened; returns only on failure, with
// errno set. A binary runs from the descriptor, which the exec closes. An
// interpreted core (a script) cannot: its interpreter opens the file again
// by the name that the kernel hands it, "/dev/fd/N", closed by then, and
// the exec fails with ENOENT. Such a core runs by its path when that path
// is its own entry in the checked directory, which nobody but root can
// change; a core that a link places elsewhere keeps its descriptor across
// the exec instead, so that the interpreter reads the file that was
// checked. A core that cannot start at all fails the same way by every
// route.
void execCore(int coreFd, const char* checkedDir, int dirFd, const char* corePath, char** argv)
{
  fexecve(coreFd, argv, environ);
  if (errno != ENOENT)
    return;
  plat::String dir, base;
  plat::pathDirName(dir, corePath);
  plat::pathBaseName(base, corePath);
  struct stat entry, opened;
  if (std::strcmp(dir.get(), checkedDir) == 0 &&
      fstatat(dirFd, base.get(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
      fstat(coreFd, &opened) == 0 && sameFile(entry, opened)) {
    execv(corePath, argv);
    return;
  }
  if (fcntl(coreFd, F_SETFD, 0) != 0)
    return;
  fexecve(coreFd, argv, environ);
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

  // Down from "/", one directory at a time and never through a link, each
  // examined on the descriptor that the next step starts from.
  plat::String dirPath;
  plat::pathDirName(dirPath, ownPath);
  plat::String base;
  plat::pathBaseName(base, ownPath);
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return false;
  plat::String rest(dirPath.get());
  char* cursor = rest.buf;
  struct stat st;
  for (;;) {
    while (*cursor == '/')
      cursor++;
    bool last = *cursor == 0;
    // The directory that holds the launcher must be writable by root alone:
    // the coprocess reads its configuration from beside it.
    if (fstat(dir, &st) != 0 || !isTrustedDir(st, !last)) {
      close(dir);
      return false;
    }
    if (last)
      break;
    char* name = cursor;
    while (*cursor && *cursor != '/')
      cursor++;
    if (*cursor)
      *cursor++ = 0;
    int next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0)
      return false;
    dir = next;
  }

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
      plat::String checkedDir;
      plat::pathDirName(checkedDir, ownPath.get());
      argv[0] = corePath.buf;
      execCore(coreFd, checkedDir.get(), install.dirFd, corePath.get(), argv);
    } else {
      argv[0] = corePath.buf;
      execv(corePath.get(), argv);
    }
    throw plat::SystemException("execv", errno);
  } catch (plat::Exception& e) {
    std::fprintf(stderr, "%s\n", e.text);
    return 1;
  }
}
