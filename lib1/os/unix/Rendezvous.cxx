#include "lib1/os/unix/Rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lib1/os/AppInfo.h"
#include "lib1/os/unix/UnixIo.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace os {

namespace {

const char* const tempRoot = "/tmp";

// The first two dot-separated parts of an entry's name are its application
// part and its name.
bool matches(const char* entry, const char* name, const char* app)
{
  plat::String copy(entry);
  char* cursor = copy.buf;
  const char* appPart = plat::strSplit(&cursor, '.');
  const char* namePart = plat::strSplit(&cursor, '.');
  if (app && (!appPart || strcmp(appPart, app) != 0))
    return false;
  if (name && (!namePart || strcmp(namePart, name) != 0))
    return false;
  return true;
}

// Root cleans directories that any user can create in /tmp: only a real
// directory that belongs to its user (or to root) and that nobody else can
// write to is worked in, so that a planted link or a shared directory cannot
// make it remove someone else's files.
bool isTrustedDir(const struct stat& st, uid_t owner)
{
  return S_ISDIR(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void cleanDirectory(const char* path, uid_t owner, const char* name, const char* app)
{
  struct stat linkInfo;
  if (lstat(path, &linkInfo) != 0 || !isTrustedDir(linkInfo, owner))
    return;
  int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0)
    return;
  struct stat dirInfo;
  if (fstat(dfd, &dirInfo) != 0 || !sameFile(dirInfo, linkInfo) || !isTrustedDir(dirInfo, owner)) {
    close(dfd);
    return;
  }
  // Every probe goes through a descriptor, so swapping the directory or an
  // entry after the checks changes nothing. Without /proc a probe would find
  // no socket and take every endpoint for dead: then nothing is done.
  plat::DString base("/proc/self/fd/%d", dfd);
  struct stat viaProc;
  if (stat(base.get(), &viaProc) != 0 || !sameFile(viaProc, dirInfo)) {
    close(dfd);
    return;
  }
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    close(dfd);
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (!matches(entry->d_name, name, app))
      continue;
    struct stat sock;
    if (fstatat(dfd, entry->d_name, &sock, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(sock.st_mode))
      continue;
    // The directory's owner can swap the entry for a link at any moment, and
    // connect would follow it: the probe goes to the socket that was looked
    // at, held open without following anything.
    int entryFd = openat(dfd, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entryFd < 0)
      continue;
    struct stat held;
    bool alive = true;
    if (fstat(entryFd, &held) == 0 && S_ISSOCK(held.st_mode) && sameFile(held, sock)) {
      plat::DString probePath("/proc/self/fd/%d", entryFd);
      try {
        alive = UnixIo::probe(probePath.get(), false);
      } catch (plat::Exception&) {
        // A socket that cannot be probed is kept.
      }
    }
    close(entryFd);
    if (alive)
      continue;
    // Only the socket that was probed is removed, not one that took its name
    // in the meantime.
    struct stat again;
    if (fstatat(dfd, entry->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(again, sock) &&
        S_ISSOCK(again.st_mode))
      unlinkat(dfd, entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

void endpointPath(plat::DString* out, const char* name, const char* uidText, const char* app,
                  long long pid, int n)
{
  *out = plat::DString();
  char uid[24] = "";
  if (!uidText)
    uidText = plat::strAppendf(uid, "%d", (int)geteuid());
  out->appendf("%s/.%s-%s/", tempRoot, AppInfo::pathComponent(), uidText);
  out->appendf("%s.", app ? app : AppInfo::app());
  out->append(name);
  if (pid == -1)
    pid = getpid();
  if (n > 0 || pid != 0) {
    out->appendf(".%lld", pid);
    if (n >= 0)
      out->appendf(".%d", n);
  }
}

bool parseCanonicalUid(int* out, const char* text, size_t len)
{
  if (!text || len == 0 || len > 10)
    return false;
  if (len > 1 && text[0] == '0')
    return false;
  long long value = 0;
  for (size_t i = 0; i < len; i++) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value > 0x7fffffff)
    return false;
  *out = (int)value;
  return true;
}

int uidFromText(int* out, const char* text)
{
  int uid;
  if (!text)
    uid = (int)geteuid();
  else if (!parseCanonicalUid(&uid, text, strlen(text)))
    throw plat::BadInt();
  *out = uid;
  return uid;
}

void cleanupStaleEndpoints(const char* name, const char* app)
{
  plat::DString prefix(".%s-", AppInfo::pathComponent());
  uid_t euid = geteuid();
  if (euid != 0) {
    plat::DString own("%s/%s%d", tempRoot, prefix.get(), (int)euid);
    cleanDirectory(own.get(), euid, name, app);
    return;
  }

  DIR* root = opendir(tempRoot);
  if (!root)
    return;
  int prefixLen = prefix.length();
  while (struct dirent* entry = readdir(root)) {
    if (strncmp(entry->d_name, prefix.get(), prefixLen) != 0)
      continue;
    // A name whose user part is not a number can only be trusted when root
    // owns it.
    int owner = 0;
    const char* uidText = entry->d_name + prefixLen;
    if (!parseCanonicalUid(&owner, uidText, strlen(uidText)))
      owner = 0;
    plat::DString path("%s/%s", tempRoot, entry->d_name);
    cleanDirectory(path.get(), (uid_t)owner, name, app);
  }
  closedir(root);
}

}  // namespace os
