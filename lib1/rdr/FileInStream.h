// An input stream over a stdio file. It cannot rewind: its buffer keeps only
// unread bytes.

#ifndef LIB1_RDR_FILEINSTREAM_H
#define LIB1_RDR_FILEINSTREAM_H

#include <cstdio>

#include "lib1/plat/FilePtr.h"
#include "lib1/rdr/BufferedInStream.h"

namespace rdr {

class FileInStream : public BufferedInStream {
public:
  // Opens path for reading ("-" is standard input) when it is not null; an
  // open failure is thrown.
  FileInStream(const char* path, bool binaryMode);
  // Reads an open file, closed at the end when own is set.
  FileInStream(FILE* file, bool own);
  ~FileInStream() override;

protected:
  int fillBuffer(uint8_t* buf, int maxLen) override;

private:
  plat::FilePtr file;
};

}  // namespace rdr

#endif
