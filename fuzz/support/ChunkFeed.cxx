/*
 * Drives a server connection from a byte vector, one chunk at a time, and turns an exception into
 * a close of the connection.
 */
#include "fuzz/support/ChunkFeed.h"

#include <algorithm>

#include "lib1/plat/Exception.h"

namespace fuzzsupport {

void feedInChunks(rfb::SConnection& conn, rfb::ConnCallback& cb, rdr::MemIoStream& in,
                  rdr::MemOutStream& out, const std::vector<uint8_t>& bytes, size_t chunk)
{
  try {
    conn.start();
    // chunk must not be 0, or at would never advance.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      size_t n = std::min(chunk, bytes.size() - at);
      in.writeBytes(bytes.data() + at, static_cast<int>(n));
      in.flush();
      while (conn.processMsg()) {
      }
      if (conn.state == rfb::SConnection::RFBSTATE_CLOSING)
        break;
      out.clear();
    }
  } catch (plat::Exception& e) {
    conn.close(cb.makeConnClose(e));
  }
}

}  // namespace fuzzsupport
