#include "lib1/rdr/FileOutStream.h"

namespace rdr {

FileOutStream::FileOutStream(const char* path, bool binaryMode, bool append)
    : BufferedNBOutStream(-1), file(nullptr, false)
{
  if (path)
    file.open(path, append ? plat::FilePtr::Append : plat::FilePtr::Write, binaryMode);
}

FileOutStream::FileOutStream(FILE* f, bool own) : BufferedNBOutStream(-1), file(f, own) {}

FileOutStream::~FileOutStream()
{
  try {
    flushBuffer(true);
  } catch (plat::Exception&) {
    // Nothing can be reported from a destructor; the file is still closed.
  }
}

int FileOutStream::writeData(const uint8_t* data, int len, bool)
{
  if (std::fwrite(data, static_cast<size_t>(len), 1, file.file) != 1)
    throw plat::StdlibException("writing to file failed");
  return len;
}

}  // namespace rdr
