// Streams whose data and room the tests control.

#ifndef TESTS_LIB1_RDR_SUPPORT_TESTSTREAMS_H
#define TESTS_LIB1_RDR_SUPPORT_TESTSTREAMS_H

#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "lib1/rdr/BufferedInStream.h"
#include "lib1/rdr/OutStream.h"

namespace rdrtest {

// An input stream fed by the test. A refill hands over at most `chunk` of the
// bytes fed so far; with none fed it reports that it would block, and after
// close() it reports the end of the stream.
class FeedInStream : public rdr::BufferedInStream {
public:
  explicit FeedInStream(int bufSize = 64, int chunk = INT_MAX, bool rewindable = true);

  void feed(const std::string& bytes);
  void feed(const std::vector<uint8_t>& bytes);
  void close() { closed = true; }
  size_t pending() const { return queue.size(); }

  int fills;

protected:
  int fillBuffer(uint8_t* buf, int maxLen) override;

private:
  std::deque<uint8_t> queue;
  int chunk;
  bool closed;
};

// An output stream with a window of `window` bytes (or the item size when
// larger) that collects what was written and records every overrun.
class SinkOutStream : public rdr::OutStream {
public:
  explicit SinkOutStream(int window);

  int length() override;
  int writableBytes() override;
  int overrun(int itemSize, int nItems) override;

  // Everything written so far, the open window included.
  std::vector<uint8_t> bytes() const;

  std::vector<int> overrunSizes;

private:
  void take();

  std::vector<uint8_t> done;
  std::vector<uint8_t> window;
  int windowSize;
};

std::vector<uint8_t> toBytes(const std::string& s);

}  // namespace rdrtest

#endif
