#include "tests/support/WireBytes.h"

#include <algorithm>

namespace testsupport {

// Copied into a vector of its final size: appending to a vector built from
// an initialiser list makes GCC 12 at -O3 warn about a copy out of bounds
// that cannot happen.
std::vector<uint8_t> str8(const std::string& s)
{
  std::vector<uint8_t> b(1 + s.size());
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

}  // namespace testsupport
