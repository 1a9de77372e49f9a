// An output stream over a stdio file, with a fixed 16384-byte buffer.

#ifndef LIB1_RDR_FILEOUTSTREAM_H
#define LIB1_RDR_FILEOUTSTREAM_H

#include <cstdio>

#include "lib1/plat/FilePtr.h"
#include "lib1/rdr/BufferedNBOutStream.h"

namespace rdr {

class FileOutStream : public BufferedNBOutStream {
public:
  // Opens path ("-" is standard output) when it is not null: appending or
  // truncating. An open failure is thrown.
  FileOutStream(const char* path, bool binaryMode, bool append);
  // Writes an open file, closed at the end when own is set.
  FileOutStream(FILE* file, bool own);
  // Delivers what is buffered (failures ignored), then closes an owned file.
  ~FileOutStream() override;

  // flush() (the base's) hands the buffer to the stdio file; the C library's
  // own buffer goes out when the file is flushed or closed through it.
  plat::FilePtr file;

protected:
  int writeData(const uint8_t* data, int len, bool wait) override;
};

}  // namespace rdr

#endif
