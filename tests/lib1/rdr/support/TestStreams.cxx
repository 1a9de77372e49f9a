/*
 * Implements an input stream that serves queued bytes and an output stream that collects what
 * passes through a small window. The sink moves finished bytes to a store at each overrun, so its
 * full output is that store plus the used part of the open window.
 */
#include "tests/lib1/rdr/support/TestStreams.h"

#include <algorithm>

#include "lib1/rdr/Exception.h"

namespace rdrtest {

FeedInStream::FeedInStream(int bufSize, int chunk, bool rw)
    : rdr::BufferedInStream(bufSize), fills(0), chunk(chunk), closed(false)
{
  rewindable = rw;
}

void FeedInStream::feed(const std::string& bytes)
{
  queue.insert(queue.end(), bytes.begin(), bytes.end());
}

void FeedInStream::feed(const std::vector<uint8_t>& bytes)
{
  queue.insert(queue.end(), bytes.begin(), bytes.end());
}

int FeedInStream::fillBuffer(uint8_t* buf, int maxLen)
{
  fills++;
  if (queue.empty()) {
    if (closed)
      throw rdr::EndOfStream();
    return 0;
  }
  // The smallest of three limits wins: with 10 bytes queued, a chunk of 4 and room for 64, refills
  // give 4, 4 and 2.
  int n = static_cast<int>(std::min<size_t>(queue.size(), std::min(chunk, maxLen)));
  std::copy(queue.begin(), queue.begin() + n, buf);
  queue.erase(queue.begin(), queue.begin() + n);
  return n;
}

SinkOutStream::SinkOutStream(int size) : windowSize(size)
{
  window.resize(static_cast<size_t>(size));
  ptr = window.data();
  end = ptr + size;
}

void SinkOutStream::take()
{
  done.insert(done.end(), window.data(), ptr);
}

int SinkOutStream::length()
{
  return static_cast<int>(done.size() + (ptr - window.data()));
}

int SinkOutStream::writableBytes()
{
  return static_cast<int>(end - ptr);
}

int SinkOutStream::overrun(int itemSize, int nItems)
{
  overrunSizes.push_back(itemSize);
  // The used bytes must be saved before the window is overwritten, and ptr still marks where they
  // end.
  take();
  window.assign(static_cast<size_t>(std::max(windowSize, itemSize)), 0);
  // Assigning may move the vector's storage, so both pointers are set anew.
  ptr = window.data();
  end = ptr + window.size();
  // Tells the caller how many items fit now: 1000 single bytes into a window of 7 gives 7, and the
  // caller comes back for the rest.
  return std::min(nItems, static_cast<int>(window.size()) / itemSize);
}

std::vector<uint8_t> SinkOutStream::bytes() const
{
  std::vector<uint8_t> all = done;
  all.insert(all.end(), window.data(), static_cast<const uint8_t*>(ptr));
  return all;
}

std::vector<uint8_t> toBytes(const std::string& s)
{
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace rdrtest
