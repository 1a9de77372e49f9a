// The install step that puts the launcher in place set-user-ID root, run as
// root by `cmake --install` instead of a copy by CMake:
//
//   rido_setuid_install [--strip <strip program>] <launcher> <dir> <name>
//
// Every directory down to <dir> (made where missing) must be one that the
// launcher would run set-user-ID from, and <name> in it, if anything, a
// regular file. The built <launcher> is then copied into a directory of
// root's, mode 0700, made for this install inside <dir>, where nobody else
// can open the copy while it is written, stripped and made root's with mode
// 04755 through its descriptor (owner first: chown clears the set-user-ID
// bit). Only then does one rename put it at <dir>/<name>, which replaces
// whatever was there (a hard link of someone else's file, an older
// launcher). The bit is never set on a file that this install did not make,
// nor on one that anyone else could hold open.
//
// The file replaced loses its set-user-ID and set-group-ID bits and nothing
// else, through a descriptor opened before anything is made set-user-ID:
// an older launcher would otherwise stay root's set-user-ID program for
// whoever holds it open. Only after the rename, though: until then it is
// the launcher that anyone starts.
//
// The path written is the path given. CMake reads a backslash in a path as
// "/", which the system does not, so a <dir> that holds one is refused: the
// rest of the install would go elsewhere.
//
// A refusal is one line on standard error, naming the path and why, and
// exit status 1; nothing has been made set-user-ID then and no temporary
// of this install is left behind. On a file system mounted nosuid the launcher
// is installed all the same (a staged tree may lie on one), with a warning.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rido/RootsDir.h"

namespace {

int fail(const std::string& why)
{
  std::fprintf(stderr, "Rido cannot be installed set-user-ID root: %s\n", why.c_str());
  return 1;
}

int failErrno(const std::string& what, int error)
{
  return fail(what + ": " + std::strerror(error));
}

// One name in a directory, which nothing can read as another path.
bool isFileName(const std::string& name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The name of the copy inside the private directory.
const char* const copyName = "launcher";

// A directory of root's, mode 0700, inside the checked directory: there the
// copy is made, stripped and made set-user-ID before anyone else can reach
// it. It goes, with whatever is left in it, when this object does.
class PrivateDir {
public:
  PrivateDir(int dir, const std::string& dirPath, const std::string& name)
      : dir(dir), dirPath(dirPath), name(name)
  {}
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // 0, or the refusal's exit status after reporting it.
  int make();

  int fd = -1;

private:
  int dir;
  std::string dirPath;
  std::string name;
  std::string own;
};

int PrivateDir::make()
{
  // Only root can add entries to the checked directory, so the name needs
  // to be new only for other installs at the same time.
  for (int attempt = 0; attempt < 16 && own.empty(); attempt++) {
    unsigned char random[8];
    if (getrandom(random, sizeof(random), 0) != sizeof(random))
      return failErrno("a private directory cannot be named in " + dirPath, errno);
    std::string candidate = "." + name + ".install-";
    for (unsigned char byte : random) {
      candidate += "0123456789abcdef"[byte >> 4];
      candidate += "0123456789abcdef"[byte & 15];
    }
    if (mkdirat(dir, candidate.c_str(), 0700) == 0)
      own = candidate;
    else if (errno != EEXIST)
      return failErrno("a private directory cannot be made in " + dirPath, errno);
  }
  if (own.empty())
    return fail("a private directory cannot be made in " + dirPath);
  std::string path = dirPath + "/" + own;
  fd = openat(dir, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return failErrno(path + " cannot be opened", errno);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return failErrno(path + " cannot be examined", errno);
  if (st.st_uid != 0 || (st.st_mode & 077) != 0)
    return fail(path + " is not private to root");
  return 0;
}

PrivateDir::~PrivateDir()
{
  if (own.empty())
    return;
  if (fd >= 0) {
    int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr) {
      while (dirent* e = readdir(entries)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          unlinkat(fd, e->d_name, 0);
      }
      closedir(entries);
    } else if (listed >= 0) {
      close(listed);
    }
    close(fd);
  }
  if (unlinkat(dir, own.c_str(), AT_REMOVEDIR) != 0)
    std::fprintf(stderr, "%s/%s cannot be removed: %s\n", dirPath.c_str(), own.c_str(),
                 std::strerror(errno));
}

// Copies all of from into to and gives to the times of from, as CMake's
// own copy does.
bool copyFile(int from, int to, const struct stat& fromSt)
{
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = read(from, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        return false;
      done += w;
    }
  }
  const struct timespec times[2] = {fromSt.st_atim, fromSt.st_mtim};
  return futimens(to, times) == 0;
}

// Runs `strip` on the copy in the private directory, from inside it, so that
// the stripped file that strip renames into place is made there too; with the
// signal mask that the install started with.
int stripCopy(const char* strip, int inDir, const sigset_t& mask)
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addfchdir_np(&actions, inDir);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(strip), const_cast<char*>(copyName), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, strip, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0)
    return failErrno(std::string(strip) + " cannot be run", error);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return failErrno(std::string(strip) + " cannot be waited for", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return 0;
  if (WIFEXITED(status))
    return fail(std::string(strip) + " failed with status " + std::to_string(WEXITSTATUS(status)));
  return fail(std::string(strip) + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

struct Request {
  const char* strip = nullptr;
  const char* launcher = nullptr;
  std::string dirPath;
  std::string name;
};

// Copies the launcher (from) into a private directory in the checked directory
// (dir), strips it there when asked, makes it root's with mode 04755 and
// renames it to its name in dir.
int putInPlace(const Request& r, int dir, int from, const struct stat& fromSt, const sigset_t& mask)
{
  const std::string path = r.dirPath + "/" + r.name;
  const std::string copy = "the copy of " + std::string(r.launcher);
  PrivateDir own(dir, r.dirPath, r.name);
  int status = own.make();
  if (status != 0)
    return status;
  int to = openat(own.fd, copyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (to < 0)
    return failErrno(copy + " cannot be made", errno);
  if (!copyFile(from, to, fromSt))
    status = failErrno(std::string(r.launcher) + " cannot be copied", errno);
  if (close(to) != 0 && status == 0)
    status = failErrno(std::string(r.launcher) + " cannot be copied", errno);
  if (status == 0 && r.strip)
    status = stripCopy(r.strip, own.fd, mask);
  if (status != 0)
    return status;

  // What is made set-user-ID is what the private directory holds now: the file
  // this program made, or the one that strip made in its place, which nobody
  // else could reach either.
  int fd = openat(own.fd, copyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return failErrno(copy + " cannot be opened", errno);
  struct stat st;
  if (fstat(fd, &st) != 0)
    status = failErrno(copy + " cannot be examined", errno);
  else if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1)
    status = fail(copy + " is not one regular file of root's");
  else if (fchown(fd, 0, 0) != 0)
    status = failErrno("cannot make root the owner of " + path, errno);
  else if (fchmod(fd, 04755) != 0)
    status = failErrno("cannot set the mode of " + path, errno);
  // Closed first: nothing of this install touches the file at its name.
  close(fd);
  if (status == 0 && renameat(own.fd, copyName, dir, r.name.c_str()) != 0)
    status = failErrno("the launcher cannot be renamed to " + path, errno);
  return status;
}

// Opens the regular file examined (st) at name in dir, which the install
// will replace, into *replaced.
int openReplaced(int dir, const std::string& path, const std::string& name,
                 const struct stat& st, int* replaced)
{
  // Without blocking: whatever may have taken the name since it was
  // examined (a FIFO), or a lease on the file, must not hold the install.
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return failErrno(path + " cannot be opened", errno);
  struct stat opened;
  int status = 0;
  if (fstat(fd, &opened) != 0)
    status = failErrno(path + " cannot be examined", errno);
  else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    status = fail(path + " changed while it was examined");
  if (status != 0)
    close(fd);
  else
    *replaced = fd;
  return status;
}

// Takes the set-user-ID and set-group-ID bits off the file that the new
// launcher replaced, which keeps everything else. The new launcher is in
// place whatever happens here, so a failure is a warning.
void retire(int replaced, const std::string& path)
{
  struct stat st;
  int error = 0;
  if (fstat(replaced, &st) != 0)
    error = errno;
  else if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 &&
           fchmod(replaced, st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0)
    error = errno;
  if (error != 0)
    std::fprintf(stderr,
                 "warning: the file replaced at %s keeps its set-ID bits for whoever holds it "
                 "open: %s\n",
                 path.c_str(), std::strerror(error));
}

int install(const Request& r, const sigset_t& mask)
{
  if (!isFileName(r.name))
    return fail("\"" + r.name + "\" is not a file name");
  if (r.dirPath.find('\\') != std::string::npos)
    return fail(r.dirPath + " holds a backslash, which CMake reads as \"/\"");
  const std::string path = r.dirPath + "/" + r.name;

  int from = open(r.launcher, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (from < 0)
    return failErrno(std::string(r.launcher) + " cannot be opened", errno);
  struct stat fromSt;
  int status = 0;
  if (fstat(from, &fromSt) != 0)
    status = failErrno(std::string(r.launcher) + " cannot be examined", errno);
  else if (!S_ISREG(fromSt.st_mode))
    status = fail(std::string(r.launcher) + " is not a regular file");
  int dir = -1;
  RootsDirRefusal why;
  if (status == 0 && (dir = makeRootsDir(r.dirPath.c_str(), &why)) < 0)
    status = fail(r.dirPath.substr(0, why.dirLen) + " " + why.what);
  struct stat st;
  int replaced = -1;
  if (status == 0 && fstatat(dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode))
      status = fail(path + " is a symbolic link");
    else if (!S_ISREG(st.st_mode))
      status = fail(path + " is not a regular file");
    else
      status = openReplaced(dir, path, r.name, st, &replaced);
  } else if (status == 0 && errno != ENOENT) {
    status = failErrno(path + " cannot be examined", errno);
  }
  struct statvfs fs;
  if (status == 0 && fstatvfs(dir, &fs) == 0 && (fs.f_flag & ST_NOSUID))
    std::fprintf(stderr,
                 "warning: %s is on a file system mounted nosuid: %s runs there without root\n",
                 r.dirPath.c_str(), r.name.c_str());
  if (status == 0)
    status = putInPlace(r, dir, from, fromSt, mask);
  if (status == 0 && replaced >= 0)
    retire(replaced, path);
  if (replaced >= 0)
    close(replaced);
  if (dir >= 0)
    close(dir);
  close(from);
  return status;
}

}  // namespace

int main(int argc, char** argv)
{
  Request r;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--strip") == 0) {
    r.strip = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: %s [--strip <strip program>] <launcher> <dir> <name>\n",
                 argc > 0 ? argv[0] : "");
    return 2;
  }
  // As anyone else the directories would be made someone else's, and the
  // file could not be made root's.
  if (geteuid() != 0) {
    std::fprintf(stderr, "Rido is installed set-user-ID root, which needs root\n");
    return 1;
  }
  r.launcher = argv[arg];
  r.dirPath = argv[arg + 1];
  r.name = argv[arg + 2];
  // An interrupted install still removes what it made: the signals that
  // end it wait until it has, and then end it as they would have.
  sigset_t ending, mask;
  sigemptyset(&ending);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &mask);
  int status = install(r, mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return status;
}
