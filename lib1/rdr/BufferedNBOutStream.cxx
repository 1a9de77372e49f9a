/*
 * Answers every query for room with INT_MAX, whatever is pending.
 */
#include "lib1/rdr/BufferedNBOutStream.h"

#include <climits>

namespace rdr {

int BufferedNBOutStream::writableBytes()
{
  return INT_MAX;
}

}  // namespace rdr
