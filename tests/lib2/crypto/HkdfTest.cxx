/*
 * Checks HKDF key derivation against published vectors for SHA-1 and SHA-256, then at the edges of
 * the permitted output length. That limit is 255 blocks of the hash's output size, so it differs
 * from hash to hash.
 */
#include "lib2/crypto/standalone/Hkdf.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/Exception.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

TEST(HkdfTest, KnownAnswersOfRfc5869)
{
  struct File {
    int bits;
    const char* name;
  } files[] = {{160, "KDF/rfc-5869-HKDF-SHA1.txt"}, {256, "KDF/rfc-5869-HKDF-SHA256.txt"}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    int checked = 0;
    for (const cryptotest::Record& r : cryptotest::readVectors(f.name, "OKM")) {
      // Records without an expected output have nothing to compare and are passed over.
      if (!r.count("OKM"))
        continue;
      std::string ikm = unhex(r.at("IKM")), salt = unhex(r.at("salt")),
                  info = unhex(r.at("info"));
      int len = std::stoi(r.at("L"));
      // An absent salt is a zero-length one: an empty HMAC key.
      plat::MBuf<unsigned char> okm =
          crypto::hkdf(f.bits, len, static_cast<int>(salt.size()), salt.empty() ? nullptr : salt.data(),
                       static_cast<int>(ikm.size()), ikm.data(), static_cast<int>(info.size()),
                       info.data());
      EXPECT_TRUE(okm.wipe);
      EXPECT_EQ(hex(okm.data, okm.length), r.at("OKM"));
      checked++;
    }
    // Without a minimum count, a vector file that yielded no usable records would pass unnoticed.
    EXPECT_GE(checked, 3);
  }
}

TEST(HkdfTest, OutputLengthLimits)
{
  plat::MBuf<unsigned char> none = crypto::hkdf(256, 0, 0, nullptr, 3, "ikm", 0, nullptr);
  EXPECT_EQ(none.length, 0);

  // A longer output extends a shorter one: the blocks do not depend on L.
  plat::MBuf<unsigned char> most = crypto::hkdf(256, 255 * 32, 4, "salt", 3, "ikm", 4, "info");
  // 48 bytes are one and a half 32-byte blocks, so the comparison also covers a block that is cut
  // short.
  plat::MBuf<unsigned char> some = crypto::hkdf(256, 48, 4, "salt", 3, "ikm", 4, "info");
  ASSERT_EQ(most.length, 255 * 32);
  ASSERT_EQ(some.length, 48);
  EXPECT_EQ(hex(most.data, 48), hex(some.data, 48));

  // One past the limit of 255 * 32 = 8160, and a negative length; both must throw with the
  // offending value in the text.
  for (int len : {255 * 32 + 1, -1}) {
    try {
      crypto::hkdf(256, len, 4, "salt", 3, "ikm", 4, "info");
      ADD_FAILURE() << len << " accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, (len < 0 ? "HKDF output length -1 outside 0 to 8160 bytes"
                                    : "HKDF output length 8161 outside 0 to 8160 bytes"));
    }
  }
  // With 64-byte blocks the limit rises to 16320, well past the 8160 that bounds SHA-256.
  EXPECT_EQ(crypto::hkdf(512, 255 * 64, 0, nullptr, 3, "ikm", 0, nullptr).length, 255 * 64);
}

}  // namespace
