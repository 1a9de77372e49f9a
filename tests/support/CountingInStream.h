// A rewindable input stream over everything fed to it (at most `capacity`
// bytes, which stay where they are: a framed stream over this one keeps its
// window in this one's), which shows its reader at most `window` bytes at a
// time and counts every byte it shows.
// After a rewind or a reposition the bytes are shown, and counted, again,
// so that the count measures how often whoever reads the stream goes over
// its bytes, without a clock.

#ifndef TESTS_SUPPORT_COUNTINGINSTREAM_H
#define TESTS_SUPPORT_COUNTINGINSTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib1/rdr/InStream.h"

namespace testsupport {

class CountingInStream : public rdr::InStream {
public:
  explicit CountingInStream(int window, size_t capacity = 1 << 20);

  void feed(const std::vector<uint8_t>& bytes);

  int pos() override;
  void rewind() override;
  // Straight to the position, as a stream that holds its bytes in one
  // buffer can: only the window there is shown.
  void reposition(int pos) override;
  bool overrun(int itemSize) override;

  // The bytes shown so far.
  long long shown;

private:
  void show();

  std::vector<uint8_t> data;
  int window;
};

}  // namespace testsupport

#endif
