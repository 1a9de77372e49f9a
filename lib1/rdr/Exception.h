// The exceptions of the byte streams.
//
// Each is a plat::Exception with a fixed text and type name and no fields of
// its own, thrown by value.

#ifndef LIB1_RDR_EXCEPTION_H
#define LIB1_RDR_EXCEPTION_H

#include "lib1/plat/Exception.h"

namespace rdr {

// The data of a stream has ended for good.
class EndOfStream : public plat::Exception {
public:
  EndOfStream();
};

// A read passed the last frame of a framed message.
class EndOfMsg : public plat::Exception {
public:
  EndOfMsg();
};

// No data can be had now; a rewindable stream stands at its checkpoint.
class BlockException : public plat::Exception {
public:
  BlockException();
};

class StringTooLongException : public plat::Exception {
public:
  StringTooLongException();
};

// An output stream that cannot take more bytes.
class OutStreamFull : public plat::Exception {
public:
  explicit OutStreamFull(const char* text = "OutStream full");
};

// A framing error of the framed streams; the text tells which.
class FrameException : public plat::Exception {
public:
  explicit FrameException(const char* text);
};

// A write to an in-memory pipe after its writing side was shut down.
class PipeException : public plat::Exception {
public:
  PipeException();
};

}  // namespace rdr

#endif
