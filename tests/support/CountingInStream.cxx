/*
 * Keeps everything fed in one buffer and lets the reader see it a window at a time. feed only
 * appends; bytes become visible, and are counted, when overrun, rewind or reposition opens a
 * window at the read position.
 */
#include "tests/support/CountingInStream.h"

#include <algorithm>

#include "lib1/plat/Exception.h"

namespace testsupport {

CountingInStream::CountingInStream(int window, size_t capacity) : shown(0), window(window)
{
  // The stream's pointers point into this buffer, so it must not reallocate; feed refuses whatever
  // would exceed the reserved capacity.
  data.reserve(capacity);
  ptr = end = checkpointPtr = data.data();
}

void CountingInStream::feed(const std::vector<uint8_t>& bytes)
{
  if (data.size() + bytes.size() > data.capacity())
    throw plat::Exception("CountingInStream: capacity exceeded");
  data.insert(data.end(), bytes.begin(), bytes.end());
}

int CountingInStream::pos()
{
  return static_cast<int>(ptr - data.data());
}

void CountingInStream::show()
{
  size_t at = static_cast<size_t>(ptr - data.data());
  // With a window of 4, 10 bytes held and ptr at 8, end lands at 10 and shown grows by 2.
  end = data.data() + std::min(data.size(), at + static_cast<size_t>(window));
  shown += end - ptr;
}

void CountingInStream::rewind()
{
  InStream::rewind();
  show();
}

void CountingInStream::reposition(int to)
{
  if (to < static_cast<int>(checkpointPos))
    throw plat::Exception("Can't reposition before checkpoint");
  if (static_cast<size_t>(to) > data.size())
    throw plat::Exception("CountingInStream: reposition past the data");
  ptr = data.data() + to;
  show();
}

bool CountingInStream::overrun(int)
{
  if (ptr == data.data() + data.size())
    return false;
  show();
  return true;
}

}  // namespace testsupport
