// The input form of the fuzz targets that send a sequence of messages: a
// list of records, each a selector byte, a 16-bit big-endian body length and
// the body. A record cut short takes what is left, so that every input is a
// valid list.

#ifndef FUZZ_SUPPORT_INPUTRECORDS_H
#define FUZZ_SUPPORT_INPUTRECORDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

struct InputRecord {
  // The selector byte modulo the number of kinds.
  int kind;
  std::string body;
};

std::vector<InputRecord> splitRecords(const uint8_t* data, size_t size, int kinds);

}  // namespace fuzzsupport

#endif
