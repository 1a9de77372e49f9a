// Wire items that the tests of several directories build for expected bytes
// and for what their clients send.

#ifndef TESTS_SUPPORT_WIREBYTES_H
#define TESTS_SUPPORT_WIREBYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A short string: U8 length and the bytes.
std::vector<uint8_t> str8(const std::string& s);

}  // namespace testsupport

#endif
