/*
 * Checks that a key identifier is the 20-byte SHA-1 digest of its input, with a printable form
 * made of the first eight bytes.
 */
#include "lib2/crypto/standalone/KeyId.h"

#include <gtest/gtest.h>

#include "tests/lib2/crypto/support/Vectors.h"

namespace {

TEST(KeyIdTest, DigestAndPrintableForm)
{
  crypto::KeyId id(3, "abc");
  EXPECT_FALSE(id.id.wipe);
  EXPECT_EQ(cryptotest::hex(id.id.data, id.id.length),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_STREQ(id.text.get(), "a9-99-3e-36-47-06-81-6a");

  // Setting again replaces both forms, and empty input is still hashed.
  id.set(0, "");
  EXPECT_EQ(id.id.length, 20);
  EXPECT_EQ(cryptotest::hex(id.id.data, id.id.length),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_STREQ(id.text.get(), "da-39-a3-ee-5e-6b-4b-0d");
}

}  // namespace
