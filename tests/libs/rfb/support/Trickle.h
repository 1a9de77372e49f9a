// A client that trickles a message: each byte of its body in a frame of its
// own, one frame a piece, through an input that counts what the server
// looks at.

#ifndef TESTS_LIBS_RFB_SUPPORT_TRICKLE_H
#define TESTS_LIBS_RFB_SUPPORT_TRICKLE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/support/CountingInStream.h"

namespace testsupport {

// Sends a framed RFB 4 or 5 message again as one-byte frames through
// counting, which is the connection's input from then on, running the
// connection after each piece. The most bytes that the server looked at
// for one piece but the last.
inline long long trickle(ServerPipe& pipe, CountingInStream& counting,
                         const std::vector<uint8_t>& framed)
{
  if (pipe.conn.is != &counting) {
    pipe.conn.is = &counting;
    pipe.conn.inStreamChanged();
  }
  std::vector<uint8_t> body;
  for (size_t at = 0; at + 2 <= framed.size();) {
    size_t n = static_cast<size_t>(((framed[at] & 0x7f) << 8) | framed[at + 1]);
    body.insert(body.end(), framed.begin() + static_cast<long>(at + 2),
                framed.begin() + static_cast<long>(at + 2 + n));
    at += 2 + n;
  }
  long long worst = 0;
  for (size_t i = 0; i < body.size(); i++) {
    bool last = i + 1 == body.size();
    long long before = counting.shown;
    counting.feed({static_cast<uint8_t>(last ? 0x80 : 0), 1, body[i]});
    pipe.process();
    if (!last)
      worst = std::max(worst, counting.shown - before);
  }
  return worst;
}

}  // namespace testsupport

#endif
