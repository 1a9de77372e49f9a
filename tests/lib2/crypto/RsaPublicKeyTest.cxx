/*
 * Checks PSS signature verification of crypto::RsaPublicKey against a file of known answers. Each
 * record with a supported digest becomes a key, a message and a signature. verifyPss must return
 * true for a passing record and throw plat::Exception, with a fixed type and message prefix, for a
 * failing one. Passing signatures are then verified again with the last argument false, which must
 * throw.
 */
#include "lib2/crypto/mbedtls/RsaPublicKey.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "tests/lib2/crypto/support/RsaVectors.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::unhex;

// NIST's RSASSA-PSS verification vectors (salt of 10 bytes) for the two
// digests the keys support, passing and failing ones, 1024 to 4096 bits.
TEST(RsaPublicKeyTest, PssVerificationKnownAnswers)
{
  std::string n;
  int passed = 0, failed = 0;
  for (const cryptotest::Record& r :
       cryptotest::readVectors("asymmetric/RSA/FIPS_186-2/SigVerPSS_186-3.rsp")) {
    // The modulus carries over: a record without its own n is checked with the last one read.
    if (r.count("n"))
      n = unhex(r.at("n"));
    if (!r.count("SHAAlg"))
      continue;
    int shaLen = r.at("SHAAlg") == "SHA256" ? 256 : r.at("SHAAlg") == "SHA512" ? 512 : 0;
    if (!shaLen)
      continue;
    cryptotest::VectorKey vk;
    vk.n = n;
    vk.e = unhex(r.at("e"));
    crypto::RsaPublicKey key;
    vk.loadPublic(key);
    std::string msg = unhex(r.at("Msg")), sig = unhex(r.at("S"));
    bool expected = r.at("Result")[0] == 'P';
    SCOPED_TRACE(testing::Message() << vk.bits() << " bits, " << r.at("SHAAlg") << ", "
                                    << r.at("Result"));
    try {
      EXPECT_TRUE(key.verifyPss(static_cast<int>(sig.size()),
                                reinterpret_cast<const unsigned char*>(sig.data()),
                                static_cast<int>(msg.size()), msg.data(), shaLen, true));
      EXPECT_TRUE(expected);
      passed++;
    } catch (plat::Exception& e) {
      EXPECT_FALSE(expected) << e.text;
      EXPECT_EQ(std::string(e.text).rfind("RSA verify error: ", 0), 0u);
      EXPECT_STREQ(e.type, "Rsa");
      failed++;
    }
    // The salt is 10 bytes, not the digest's length.
    if (expected) {
      EXPECT_THROW(key.verifyPss(static_cast<int>(sig.size()),
                                 reinterpret_cast<const unsigned char*>(sig.data()),
                                 static_cast<int>(msg.size()), msg.data(), shaLen, false),
                   plat::Exception);
    }
  }
  // A file that yielded no usable records would run the loop without a single check, so both
  // outcomes need a minimum count.
  EXPECT_GE(passed, 10);
  EXPECT_GE(failed, 10);
}

}  // namespace
