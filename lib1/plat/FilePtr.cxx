/*
 * Holds one stdio stream together with a flag saying whether to close it. open picks a stream and
 * hands it to reset, which the destructor uses too, so closing happens in one place. flush and
 * readLine work directly on the held stream and need one to be present.
 */
#include "lib1/plat/FilePtr.h"

#include <cerrno>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"

namespace plat {

namespace {

LogWriter vlog("FilePtr");

// Indexed by FilePtr::Mode, so the order must follow that enum; modes 4 and 5 share "r+".
const char* const modeLetters[] = {"r", "w", "a", "a+", "r+", "r+", "w+"};
const int modeCount = sizeof(modeLetters) / sizeof(modeLetters[0]);

}  // namespace

FilePtr::FilePtr(FILE* f, bool own) : own(own), logCloseErrors(true), file(f) {}

FilePtr::FilePtr(const char* path, int mode, bool binary)
  : own(false), logCloseErrors(true), file(nullptr)
{
  open(path, mode, binary);
}

void FilePtr::open(const char* path, int mode, bool binary)
{
  if (strCompare(path, "-") == 0) {
    if (mode == Read)
      reset(stdin, false);
    else if (mode == Write || mode == Append)
      reset(stdout, false);
    else
      throw Exception("Invalid mode for filename \"-\"");
    return;
  }

  // An unknown mode leaves no letters, which the open refuses with EINVAL.
  char letters[8] = "";
  if (mode >= 0 && mode < modeCount) {
    strAppend(letters, sizeof(letters), modeLetters[mode]);
    if (binary)
      strAppend(letters, sizeof(letters), "b");
  }
  if (mode == ReadWriteCreate) {
    if (FILE* f = tryFileOpen(path, letters)) {
      reset(f, true);
      return;
    }
    // Missing: create it, but never over a file that appeared meanwhile.
    letters[0] = 'w';
    // In binary mode the first attempt used "r+b" and this one uses "w+bx".
    strAppend(letters, sizeof(letters), "x");
  }
  // The old stream is closed by reset, after the new one has opened, so a throw here leaves the
  // held stream as it was.
  FILE* f = fileOpen(path, letters);
  reset(f, true);
}

void FilePtr::reset(FILE* f, bool own)
{
  if (this->own && file) {
    if (fclose(file) != 0 && logCloseErrors) {
      StdlibException e("fclose()");
      vlog.error("%s", e.text);
    }
  }
  file = f;
  this->own = own;
}

void FilePtr::flush()
{
  if (fflush(file) != 0)
    throw StdlibException("fflush()");
}

bool FilePtr::readLine(DString& line)
{
  line.reserve(64);
  line.data[0] = '\0';
  int len = 0;
  while (!feof(file)) {
    // A 64-byte buffer takes 63 characters of a long line; 2 * 63 + 2 then asks for 128.
    line.reserve(2 * len + 2);
    if (!fgets(line.data + len, line.capacity - len, file)) {
      if (feof(file))
        break;
      throw SystemException("Error reading from file", errno);
    }
    len += strLen(line.data + len);
    if (len > 0 && line.data[len - 1] == '\n') {
      line.data[len - 1] = '\0';
      return true;
    }
  }
  // A last line without a line feed still counts; false means that nothing was left to read.
  return len > 0;
}

}  // namespace plat
