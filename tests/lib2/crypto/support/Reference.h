// The independent Python reference of the crypto tests: support/reference.py
// under Debian's own interpreter, one JSON request and answer per run.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_REFERENCE_H
#define TESTS_LIB2_CRYPTO_SUPPORT_REFERENCE_H

#include <string>
#include <vector>

#include "tests/lib2/crypto/support/Vectors.h"

namespace cryptotest {

// Sends one JSON request to the reference and returns its JSON answer; a
// reference that fails is a test failure (and an empty answer).
std::string reference(const std::string& request);
// The text of a string member of a flat JSON answer; "<absent>" when the
// answer has none.
std::string field(const std::string& answer, const std::string& name);

// A JSON list of the hexadecimal forms of the byte strings.
std::string hexList(const std::vector<std::string>& items);

}  // namespace cryptotest

#endif
