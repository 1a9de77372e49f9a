// A file replaced as a whole or not at all.
//
// The new contents go to a temporary file beside the target, named by
// appending ".tmp" to the target's path; only commit() renames it over the
// target, so a reader of the target sees either the old or the complete new
// file. An object destroyed without a successful commit removes its
// temporary file and leaves the target untouched. Callers write through the
// stdio file of the FilePtr base.
//
// The temporary name depends only on the target's path: two writers of one
// target at the same time would share it, so callers must not do that.

#ifndef LIB1_PLAT_TRANSACTEDFILE_H
#define LIB1_PLAT_TRANSACTEDFILE_H

#include "lib1/plat/DString.h"
#include "lib1/plat/FilePtr.h"

namespace plat {

class TransactedFile : public FilePtr {
public:
  // Opens (creating or truncating) the temporary file and gives it the
  // target's permissions; with makePrivate it is then made private. Failing
  // to open it or to make it private throws.
  TransactedFile(const char* path, bool binary, bool makePrivate);
  ~TransactedFile();

  // Flushes the temporary file to disk, closes it and renames it over the
  // target. A second call, or a call after the file was closed, does nothing.
  // On failure the target is unchanged and the destructor removes the
  // temporary file.
  void commit();

  DString finalPath;
  // Null once committed.
  DString tmpPath;
};

}  // namespace plat

#endif
