// How the fuzz targets of a server connection hand it a client's bytes.

#ifndef FUZZ_SUPPORT_CHUNKFEED_H
#define FUZZ_SUPPORT_CHUNKFEED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/ConnCallback.h"
#include "libs/rfb/SConnection.h"

namespace fuzzsupport {

// Starts conn, then writes bytes into in chunk bytes at a time, letting conn
// read all it can after each chunk and dropping what it wrote into out,
// until the bytes are all given or conn is closing. An error closes conn as
// its owner (cb) would.
void feedInChunks(rfb::SConnection& conn, rfb::ConnCallback& cb, rdr::MemIoStream& in,
                  rdr::MemOutStream& out, const std::vector<uint8_t>& bytes, size_t chunk);

}  // namespace fuzzsupport

#endif
