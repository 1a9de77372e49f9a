/*
 * Writes a byte vector to a server connection piece by piece, and closes the connection on an
 * exception.
 */
#include "fuzz/support/PieceFeed.h"

#include "lib1/plat/Exception.h"

namespace fuzzsupport {

void feedInPieces(rfb::SConnection& conn, rfb::ConnCallback& cb, rdr::MemIoStream& in,
                  rdr::MemOutStream& out, const std::vector<uint8_t>& bytes, size_t piece)
{
  try {
    conn.start();
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2.
      size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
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
