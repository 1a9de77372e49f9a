// Appends text to an output stream (in practice a memory output stream) and
// keeps a NUL after it, not counted in the stream's length, so that the
// stream's bytes form a NUL-terminated text at all times.

#ifndef LIB1_RDR_TEXTWRITER_H
#define LIB1_RDR_TEXTWRITER_H

namespace rdr {

class OutStream;

class TextWriter {
public:
  explicit TextWriter(OutStream* os) : os(os) {}

  // len negative: the whole text; otherwise the bytes before the first NUL
  // within the first len bytes.
  TextWriter& write(const char* str, int len = -1);
  TextWriter& printf(const char* fmt, ...) __attribute__((format(__printf__, 2, 3)));
  TextWriter& putChar(char c);
  TextWriter& fill(char c, int n);

  OutStream* os;

private:
  // Room for at least k bytes in the window.
  void room(int k);
  void terminate();
};

}  // namespace rdr

#endif
