/*
 * Cuts a fuzz input into records in a single pass over its bytes.
 */
#include "fuzz/support/InputRecords.h"

#include <algorithm>

namespace fuzzsupport {

std::vector<InputRecord> splitRecords(const uint8_t* data, size_t size, int kinds)
{
  std::vector<InputRecord> records;
  size_t at = 0;
  while (at < size) {
    InputRecord r;
    r.kind = data[at++] % kinds;
    size_t len = 0;
    // Bytes 01 02 give 258. When the input ends inside the length, nothing is left and the body is
    // empty.
    for (int i = 0; i < 2 && at < size; i++)
      len = (len << 8) | data[at++];
    len = std::min(len, size - at);
    r.body.assign(reinterpret_cast<const char*>(data + at), len);
    at += len;
    records.push_back(r);
  }
  return records;
}

}  // namespace fuzzsupport
