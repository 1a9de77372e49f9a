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

  unsigned char big[1000];
  EXPECT_EQ(crypto::randomCallback(nullptr, big, sizeof(big)), 0);
  crypto::RandomStream rs;
  EXPECT_EQ(crypto::randomCallback(&rs, big, sizeof(big)), 0);
}

}  // namespace
