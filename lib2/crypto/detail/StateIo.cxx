/*
 * Moves raw bytes and 64-bit integers through the streams' byte and 32-bit calls, and steps
 * message counters.
 */
#include "lib2/crypto/detail/StateIo.h"

#include <cstring>

#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace crypto {
namespace detail {

void readRaw(rdr::InStream* is, void* dst, int n)
{
  if (n <= 0)
    return;
  const uint8_t* p = is->readBytes(dst, n);
  if (p != dst)
    std::memcpy(dst, p, static_cast<size_t>(n));
}

void writeU64(rdr::OutStream* os, uint64_t v)
{
  os->writeU32(static_cast<uint32_t>(v >> 32));
  os->writeU32(static_cast<uint32_t>(v));
}

uint64_t readU64(rdr::InStream* is)
{
  // Read in its own statement, because operand order within one expression is not fixed.
  uint64_t high = is->readU32();
  return (high << 32) | is->readU32();
}

void incrementLittleEndian(uint8_t* counter, int len)
{
  for (int i = 0; i < len; i++) {
    // A byte that did not wrap ends the carry: FF 00 becomes 00 01.
    if (++counter[i] != 0)
      break;
  }
}

}  // namespace detail
}  // namespace crypto
