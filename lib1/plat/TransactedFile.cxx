#include "lib1/plat/TransactedFile.h"

#include <unistd.h>

#include <cerrno>

#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/LogWriter.h"

namespace plat {

namespace {

LogWriter vlog("TransactedFile");

}  // namespace

TransactedFile::TransactedFile(const char* path, bool binary, bool makePrivate)
  : FilePtr(nullptr, true), finalPath("%s", path), tmpPath("%s.tmp", path)
{
  open(tmpPath.get(), Write, binary);
  try {
    fileCopyPerms(finalPath.get(), tmpPath.get());
  } catch (Exception& e) {
    vlog.error("%s", e.text);
  }
  if (makePrivate) {
    try {
      fileMakePrivate(tmpPath.get());
    } catch (...) {
      // The destructor does not run for a half-built object: tidy up here
      // so that no stray temporary file is left beside the target.
      reset(nullptr, true);
      tryFileRemove(tmpPath.get());
      throw;
    }
  }
}

TransactedFile::~TransactedFile()
{
  reset(nullptr, true);
  if (tmpPath.data)
    tryFileRemove(tmpPath.get());
}

void TransactedFile::commit()
{
  if (!file)
    return;
  flush();
  // Without this the rename can reach the disk before the data does, and a
  // crash then leaves an empty file where the old one was.
  if (fsync(fileno(file)) != 0)
    throw SystemExceptionFmt("fsync(%s)", errno, tmpPath.get());
  reset(nullptr, true);
  fileRename(tmpPath.get(), finalPath.get());
  delete[] tmpPath.takeBuf();
}

}  // namespace plat
