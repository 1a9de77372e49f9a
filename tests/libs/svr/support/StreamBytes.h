// Taking bytes out of streams as the security-phase tests (and the relay
// benchmark) read them: the rest of a message, or what a stream holds now.

#ifndef TESTS_LIBS_SVR_SUPPORT_STREAMBYTES_H
#define TESTS_LIBS_SVR_SUPPORT_STREAMBYTES_H

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
}

namespace svrtest {

typedef std::vector<uint8_t> Bytes;

// The rest of a message, waiting for its frames.
Bytes restOf(rdr::InStream* in);
// Whatever can be read now without waiting, consumed.
Bytes drain(rdr::InStream* in);

}  // namespace svrtest

#endif
