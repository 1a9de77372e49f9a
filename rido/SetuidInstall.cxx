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
// Each install's private directory is locked for as long as the install
// runs. Those that are not locked were left by an install that was killed
// (a set-user-ID copy in them, perhaps), and the next install removes them.
//
// The path written is the path given. CMake reads a backslash in a path as
// "/", which the system does not, so a <dir> that holds one is refused: the
// rest of the install would go elsewhere.
//
// A refusal is one line on standard error, naming the path and why, and
// exit status 1; nothing has been made set-user-ID then and no temporary
// of this install is left behind. A signal that ends the install ends it
// the same way, without the line; once the launcher is in place the
// install has succeeded, and a signal that comes then is ignored. The
// directories that the install makes are mode 0755 whatever the umask, and
// the launcher carries no ACL: its mode alone says who may run it. On a
// file system mounted nosuid the launcher is installed all the same (a
// staged tree may lie on one), with a warning.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The signals that end an install, held back while it works.
const int ending[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t endingSignals()
{
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ending)
    sigaddset(&set, sig);
  return set;
}

// Whether one of them came meanwhile.
bool endingSignalPending()
{
  sigset_t pending;
  if (sigpending(&pending) != 0)
    return false;
  for (int sig : ending) {
    if (sigismember(&pending, sig))
      return true;
  }
  return false;
}

// Removes the access ACL of fd: true when it is gone or there was none
// (also where the file system has no ACLs).
bool removeAccessAcl(int fd)
{
  return fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA ||
         errno == EOPNOTSUPP;
}

// A private directory's name is this and 16 lowercase hexadecimal digits.
std::string privateDirLead(const std::string& name)
{
  return "." + name + ".install-";
}
const char* const hexDigits = "0123456789abcdef";
const size_t privateDirDigits = 16;

bool isPrivateDirName(const char* entry, const std::string& lead)
{
  if (std::strlen(entry) != lead.size() + privateDirDigits ||
      std::strncmp(entry, lead.c_str(), lead.size()) != 0)
    return false;
  for (const char* digit = entry + lead.size(); *digit; digit++) {
    if (!std::strchr(hexDigits, *digit))
      return false;
  }
  return true;
}

// The names in the directory fd other than "." and "..", read before any
// of them is removed.
std::vector<std::string> entriesOf(int fd)
{
  std::vector<std::string> names;
  int listed = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!entries) {
    if (listed >= 0)
      close(listed);
    return names;
  }
  while (dirent* e = readdir(entries)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  closedir(entries);
  return names;
}

// How deep a private directory is emptied: strip makes its temporaries
// beside the file it strips, but one that misbehaves may leave directories.
const int privateDirDepth = 8;

// Removes everything inside the directory fd, subdirectories down to depth
// levels, following no link; 0, or the error of the first entry that
// stays. What stays keeps the directory from being removed, which its
// caller reports.
int removeInside(int fd, int depth)
{
  int error = 0;
  for (const std::string& entry : entriesOf(fd)) {
    if (unlinkat(fd, entry.c_str(), 0) == 0 || errno == ENOENT)
      continue;
    int why = errno;
    if (why == EISDIR && depth > 0) {
      int sub = openat(fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        why = errno;
      } else {
        why = removeInside(sub, depth - 1);
        close(sub);
        if (why == 0 && unlinkat(fd, entry.c_str(), AT_REMOVEDIR) != 0)
          why = errno;
      }
    }
    if (error == 0)
      error = why;
  }
  return error;
}

// Removes the private directories in dir of installs that have ended
// without removing them, as an install that was killed does. A directory
// that its install still holds locked is that install's; a name that is
// not a directory of root's is nothing an install made.
void removeLeftovers(int dir, const std::string& dirPath, const std::string& name)
{
  const std::string lead = privateDirLead(name);
  for (const std::string& entry : entriesOf(dir)) {
    if (!isPrivateDirName(entry.c_str(), lead))
      continue;
    int error = 0;
    int fd = openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
      // Gone meanwhile, a link or no directory.
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        error = errno;
    } else if (fstat(fd, &st) != 0) {
      error = errno;
    } else if (st.st_uid != 0) {
      // Not made by an install, which runs as root.
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Held by the install that runs in it.
      if (errno != EWOULDBLOCK)
        error = errno;
    } else {
      // Removed before the lock goes with fd: an install that makes a
      // directory takes it only once it is locked and still at its name.
      error = removeInside(fd, privateDirDepth);
      if (error == 0 && unlinkat(dir, entry.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        error = errno;
    }
    if (fd >= 0)
      close(fd);
    if (error != 0)
      std::fprintf(stderr,
                   "warning: %s/%s is left from an earlier install and cannot be removed: %s\n",
                   dirPath.c_str(), entry.c_str(), std::strerror(error));
  }
}

// A directory of root's, mode 0700, inside the checked directory: there the
// copy is made, stripped and made set-user-ID before anyone else can reach
// it. It is locked while this object lives, and goes, with whatever is left
// in it, when this object does.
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
  // 0 while it is root's alone, when made and again after others (strip)
  // worked in it; otherwise the refusal's exit status after reporting it.
  int checkStillPrivate() const;

  // Locks fd without waiting: whether it is then still the directory at
  // its name. The sweep of another install may have removed it before, or
  // hold the lock to remove it; *error is set on any other failure.
  bool lockedAtName(int* error) const;

  int fd = -1;

private:
  int dir;
  std::string dirPath;
  std::string name;
  std::string own;
};

int PrivateDir::make()
{
  removeLeftovers(dir, dirPath, name);
  // Only root can add entries to the checked directory, so the name needs
  // to be new only for other installs at the same time.
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    unsigned char random[privateDirDigits / 2];
    if (getrandom(random, sizeof(random), 0) != sizeof(random))
      return failErrno("a private directory cannot be named in " + dirPath, errno);
    std::string candidate = privateDirLead(name);
    for (unsigned char byte : random) {
      candidate += hexDigits[byte >> 4];
      candidate += hexDigits[byte & 15];
    }
    if (mkdirat(dir, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        continue;
      return failErrno("a private directory cannot be made in " + dirPath, errno);
    }
    own = candidate;
    const std::string path = dirPath + "/" + own;
    fd = openat(dir, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
      return failErrno(path + " cannot be opened", errno);
    int error = 0;
    if (fd >= 0 && lockedAtName(&error))
      break;
    if (error != 0)
      return failErrno(path + " cannot be locked", error);
    // Another install's sweep has removed it, or holds it to remove it.
    if (fd >= 0)
      close(fd);
    fd = -1;
    own.clear();
  }
  if (fd < 0)
    return fail("a private directory cannot be made in " + dirPath);
  return checkStillPrivate();
}

int PrivateDir::checkStillPrivate() const
{
  const std::string path = dirPath + "/" + own;
  struct stat st;
  if (fstat(fd, &st) != 0)
    return failErrno(path + " cannot be examined", errno);
  if (st.st_uid != 0 || (st.st_mode & 077) != 0)
    return fail(path + " is not private to root");
  return 0;
}

bool PrivateDir::lockedAtName(int* error) const
{
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      *error = errno;
    return false;
  }
  struct stat atName, opened;
  if (fstat(fd, &opened) != 0) {
    *error = errno;
    return false;
  }
  return fstatat(dir, own.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
         atName.st_dev == opened.st_dev && atName.st_ino == opened.st_ino;
}

PrivateDir::~PrivateDir()
{
  if (own.empty())
    return;
  // Removed while still locked, so that no sweep takes it for a leftover.
  int inside = fd >= 0 ? removeInside(fd, privateDirDepth) : 0;
  if (unlinkat(dir, own.c_str(), AT_REMOVEDIR) != 0)
    std::fprintf(stderr, "%s/%s cannot be removed: %s\n", dirPath.c_str(), own.c_str(),
                 std::strerror(inside != 0 ? inside : errno));
  if (fd >= 0)
    close(fd);
}

// What failed in copyFile.
enum class CopyFailed { nothing, reading, writing };

// Copies all of from into to and gives to the times of from, as CMake's
// own copy does; on failure, errno and which side failed.
CopyFailed copyFile(int from, int to, const struct stat& fromSt)
{
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = read(from, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return CopyFailed::reading;
    if (n == 0)
      break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        return CopyFailed::writing;
      done += w;
    }
  }
  const struct timespec times[2] = {fromSt.st_atim, fromSt.st_mtim};
  return futimens(to, times) == 0 ? CopyFailed::nothing : CopyFailed::writing;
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
  switch (copyFile(from, to, fromSt)) {
  case CopyFailed::nothing:
    break;
  case CopyFailed::reading:
    status = failErrno(std::string(r.launcher) + " cannot be read", errno);
    break;
  case CopyFailed::writing:
    status = failErrno(copy + " cannot be written", errno);
    break;
  }
  if (close(to) != 0 && status == 0)
    status = failErrno(copy + " cannot be written", errno);
  if (status == 0 && r.strip) {
    status = stripCopy(r.strip, own.fd, mask);
    // Strip worked in the private directory as root: what it left there,
    // the directory included, is checked as anything else would be.
    if (status == 0)
      status = own.checkStillPrivate();
  }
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
  // The mode alone says who may run the launcher. The copy takes named
  // entries from a default ACL of the checked directory (through the
  // private one), and strip may carry an ACL over: the mode only masks
  // them, and a later chmod g+w or setfacl of the launcher would make them
  // effective.
  else if (!removeAccessAcl(fd))
    status = failErrno("the ACL of " + copy + " cannot be removed", errno);
  else if (fchown(fd, 0, 0) != 0)
    status = failErrno("cannot make root the owner of " + copy, errno);
  else if (fchmod(fd, 04755) != 0)
    status = failErrno("cannot set the mode of " + copy, errno);
  // Closed first: nothing of this install touches the file at its name.
  close(fd);
  // A signal that came while the install worked ends it here, before
  // anything is in place (main lets it through once the private directory
  // is gone); one that comes later finds the install done.
  if (status == 0 && endingSignalPending())
    status = 1;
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
  const sigset_t blocked = endingSignals();
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &blocked, &mask);
  int status = install(r, mask);
  // Once the launcher is in place the install has succeeded: a signal
  // still pending would end it as a failure, and CMake would then leave
  // out of its list a launcher that is installed.
  if (status == 0)
    return 0;
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return status;
}
