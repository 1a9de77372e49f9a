// The owner of a stdio stream.

#ifndef LIB1_PLAT_FILEPTR_H
#define LIB1_PLAT_FILEPTR_H

#include <cstdio>

namespace plat {

class DString;

class FilePtr {
public:
  // Open modes of open().
  enum Mode {
    Read = 0,               // "r"
    Write = 1,              // "w": truncate, create
    Append = 2,             // "a": create
    ReadAppend = 3,         // "a+": create
    ReadWrite = 4,          // "r+": an existing file
    ReadWriteCreate = 5,    // "r+", else created exclusively with "w+x"
    ReadWriteTruncate = 6,  // "w+": truncate, create
  };

  FilePtr(FILE* f, bool own);
  // The path "-" stands for standard input (Read) or standard output
  // (Write, Append), which are never closed here.
  FilePtr(const char* path, int mode, bool binary);
  FilePtr(const FilePtr&) = delete;
  FilePtr& operator=(const FilePtr&) = delete;
  ~FilePtr() { reset(nullptr, true); }

  void open(const char* path, int mode, bool binary);
  // Closes the held stream when owned (a failed close is at most logged),
  // then holds `f`.
  void reset(FILE* f, bool own);
  void flush();
  // The next line without its '\n'; false at the end of the stream.
  bool readLine(DString& line);

  bool own;
  bool logCloseErrors;
  FILE* file;
};

}  // namespace plat

#endif
