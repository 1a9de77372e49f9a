/*
 * Reads a key file and replaces it as a whole. loadKey opens the path and leaves the format to the
 * base class's readKey. storeKey makes the directory, has createTemporary open a new file, fills
 * it through writeKey, syncs and closes it, and renames it over the target before calling
 * syncDirectory. The rename has to come after the sync and the close, so that the target name does
 * not come to stand for unfinished content.
 */
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/Hex.h"
#include "lib1/plat/Path.h"
#include "lib1/rdr/FdOutStream.h"
#include "lib1/rdr/FileInStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaException.h"

namespace crypto {

namespace {

// The new key's file beside the target, under a name nobody can guess
// ahead: created here or not at all, never through a link.
int createTemporary(const char* target, plat::String& tmpPath)
{
  for (int attempt = 0; attempt < 100; attempt++) {
    // Six bytes give twelve hex digits: 01 23 45 67 89 10 turns the target "key" into
    // "key.new-012345678910".
    unsigned char suffix[6];
    {
      RandomStream rs;
      rs.fill(suffix, sizeof(suffix));
    }
    plat::String hexSuffix;
    hexSuffix.adopt(plat::binToHex(sizeof(suffix), reinterpret_cast<const char*>(suffix)));
    plat::DString name("%s.new-%s", target, hexSuffix.get());
    int fd = plat::tryFileOpenFd(name.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      tmpPath = name.get();
      return fd;
    }
    // Only a name already taken leads to another draw; other errors end the search at once.
    if (errno != EEXIST)
      throw plat::SystemExceptionFmt("open(%s)", errno, name.get());
  }
  throw plat::SystemExceptionFmt("open(%s.new-*)", EEXIST, target);
}

void syncDirectory(const char* dir)
{
  int fd = plat::tryFileOpenFd(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0)
    throw plat::SystemExceptionFmt("open(%s)", errno, dir);
  if (fsync(fd) != 0) {
    // close may overwrite errno, so the error of fsync is kept first.
    int err = errno;
    close(fd);
    throw plat::SystemExceptionFmt("fsync(%s)", err, dir);
  }
  close(fd);
}

}  // namespace

RsaPrivateKeyStoreFile::RsaPrivateKeyStoreFile(const char* path, Callback* progress,
                                               bool generateIfMissing, bool hex)
    : RsaPrivateKeyStore(progress, generateIfMissing, hex), path(path)
{
}

bool RsaPrivateKeyStoreFile::loadKey(RsaPrivateKey& key)
{
  if (path.isNull() || !*path.get())
    throw RsaException("No private key file specified");
  try {
    // A missing file answers false, which lets getKey go on to generation. An unreadable or
    // damaged one throws out of getKey instead, so generation on demand does not overwrite it.
    if (!plat::fileExists(path.get()))
      return false;
    rdr::FileInStream in(path.get(), true);
    readKey(key, &in);
    return true;
  } catch (plat::Exception& e) {
    throw RsaException(1, "Error getting private key from %s: %s", path.get(), e.text);
  }
}

void RsaPrivateKeyStoreFile::storeKey(RsaPrivateKey& key)
{
  if (path.isNull() || !*path.get())
    throw RsaException("No private key file specified");
  plat::String dir;
  plat::pathDirName(dir, path.get());
  plat::mkDirRecursive(dir.get(), true, false);

  plat::String tmpPath;
  // Called outside the try block: when it throws, there is no new file to close or remove.
  int fd = createTemporary(path.get(), tmpPath);
  try {
    // Whatever the umask: the owner reads and writes, nobody else anything.
    if (fchmod(fd, 0600) != 0)
      throw plat::SystemExceptionFmt("fchmod(%s)", errno, tmpPath.get());
    {
      rdr::FdOutStream out(fd);
      writeKey(key, &out);
      out.flush();
    }
    // fsync covers only what has reached the descriptor, hence the flush of the stream before it.
    if (fsync(fd) != 0)
      throw plat::SystemExceptionFmt("fsync(%s)", errno, tmpPath.get());
    int rc = close(fd);
    // Cleared before rc is examined, so that the handler does not close the same number twice; by
    // then it could belong to another file.
    fd = -1;
    if (rc != 0)
      throw plat::SystemExceptionFmt("close(%s)", errno, tmpPath.get());
    plat::fileRename(tmpPath.get(), path.get());
  } catch (...) {
    if (fd >= 0)
      close(fd);
    plat::tryFileRemove(tmpPath.get());
    throw;
  }
  // The rename is a change to the directory, so syncing the file alone does not make it last
  // through a crash.
  syncDirectory(dir.get());
}

}  // namespace crypto
