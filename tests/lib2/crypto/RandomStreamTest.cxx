#include "lib2/crypto/standalone/RandomStream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::hex;

TEST(RandomStreamTest, StreamsNeverRepeat)
{
  unsigned char a[16], b[16];
  {
    crypto::RandomStream rs;
    rs.fill(a, sizeof(a));
  }
  {
    crypto::RandomStream rs;
    rs.fill(b, sizeof(b));
  }
  EXPECT_NE(hex(a, 16), hex(b, 16));

  // The callback fills the whole length, from a stream of its own or from
  // the one given: a pattern written first is gone at both ends.
  crypto::RandomStream given;
  for (crypto::RandomStream* rs : {static_cast<crypto::RandomStream*>(nullptr), &given}) {
    SCOPED_TRACE(rs ? "given stream" : "own stream");
    std::string pattern(1000, '\x5a');
    std::string big = pattern;
    EXPECT_EQ(crypto::randomCallback(rs, reinterpret_cast<unsigned char*>(&big[0]), big.size()),
              0);
    EXPECT_NE(big.substr(0, 16), pattern.substr(0, 16));
    EXPECT_NE(big.substr(984), pattern.substr(984));
  }
}

}  // namespace
