/*
 * Refills the buffer with fread; fillBuffer yields at least one byte or throws, and never returns
 * 0.
 */
#include "lib1/rdr/FileInStream.h"

#include "lib1/rdr/Exception.h"

namespace rdr {

FileInStream::FileInStream(const char* path, bool binaryMode) : file(nullptr, false)
{
  rewindable = false;
  if (path)
    file.open(path, plat::FilePtr::Read, binaryMode);
}

FileInStream::FileInStream(FILE* f, bool own) : file(f, own)
{
  rewindable = false;
}

FileInStream::~FileInStream() {}

int FileInStream::fillBuffer(uint8_t* buf, int maxLen)
{
  size_t n = std::fread(buf, 1, static_cast<size_t>(maxLen), file.file);
  // A short count is handed on first; the end or error is thrown by a call that reads nothing.
  if (n > 0)
    return static_cast<int>(n);
  if (std::feof(file.file))
    throw EndOfStream();
  throw plat::StdlibException("reading from file failed");
}

}  // namespace rdr
