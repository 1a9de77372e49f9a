/*
 * Exercises crypto::Sha at its five digest sizes: the digests themselves, the serialized
 * mid-message state, the bounds of final, reuse after reset, and the assertions on misuse. The
 * tests share two helpers, one hashing a whole message in a single update and one capturing an
 * object's state as a string. Digests are compared as hex text.
 */
#include "lib2/crypto/mbedtls/Sha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::hex;
using cryptotest::readVectors;
using cryptotest::unhex;

// The 64-byte buffer fits the largest digest, and only the first bits / 8 bytes are turned into
// hex, so shorter digests leave the rest unread.
std::string digest(int bits, const std::string& msg)
{
  crypto::Sha sha(bits);
  sha.update(static_cast<int>(msg.size()), msg.data());
  unsigned char out[64];
  sha.final(out, sizeof(out));
  return hex(out, bits / 8);
}

std::string stateOf(const crypto::Sha& sha)
{
  rdr::MemOutStream out;
  sha.serializeOut(&out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

const int allSizes[] = {160, 224, 256, 384, 512};

const char* vectorName(int bits)
{
  switch (bits) {
  case 160:
    return "SHA1/SHA1";
  case 224:
    return "SHA2/SHA224";
  case 256:
    return "SHA2/SHA256";
  case 384:
    return "SHA2/SHA384";
  default:
    return "SHA2/SHA512";
  }
}

TEST(ShaTest, KnownAnswersOfFips180)
{
  for (int bits : allSizes) {
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
      std::string file = std::string("hashes/") + vectorName(bits) + kind + ".rsp";
      SCOPED_TRACE(file);
      int checked = 0;
      for (const cryptotest::Record& r : readVectors(file)) {
        if (!r.count("Msg") || !r.count("MD"))
          continue;
        int len = std::stoi(r.at("Len"));
        // Len counts bits, so a record with Len = 0 hashes an empty message whatever bytes Msg
        // holds.
        std::string msg = unhex(r.at("Msg")).substr(0, len / 8);
        EXPECT_EQ(digest(bits, msg), r.at("MD")) << "Len = " << len;
        checked++;
      }
      EXPECT_GT(checked, 10);
    }
  }
}

TEST(ShaTest, StateWrittenMidMessageFinishesInAFreshObject)
{
  std::string msg;
  for (int i = 0; i < 300; i++)
    msg.push_back(static_cast<char>(i * 7 + 3));
  // Parallel to allSizes, so both arrays must keep the same order. SHA-1 gives 8 count + 20
  // chaining + 64 block = 92; SHA-224 and SHA-256 give 8 + 32 + 64 + 1 flag = 105; the larger two
  // give 16 + 64 + 128 + 1 = 209.
  const size_t sizes[] = {92, 105, 105, 209, 209};
  for (int s = 0; s < 5; s++) {
    int bits = allSizes[s];
    std::string whole = digest(bits, msg);
    // The splits fall just before, on and after the 64-byte and 128-byte block boundaries, plus an
    // empty first part.
    for (int split : {0, 63, 64, 65, 127, 128, 129}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, split at " << split);
      crypto::Sha first(bits);
      first.update(split, msg.data());
      std::string state = stateOf(first);
      ASSERT_EQ(state.size(), sizes[s]);

      crypto::Sha second(bits);
      // serializeIn has to replace what the object already absorbed; any leftover count or
      // buffered byte would change the digest.
      second.update(5, "noise");
      rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
      second.serializeIn(&in);
      second.update(static_cast<int>(msg.size()) - split, msg.data() + split);
      unsigned char out[64];
      second.final(out, sizeof(out));
      EXPECT_EQ(hex(out, bits / 8), whole);
    }
  }
}

// The form is the library context's own: byte count, chaining value in the
// host's order, the block buffer and the variant flag.
TEST(ShaTest, StateFormLayout)
{
  std::string msg(65, 'a');
  msg[64] = 'z';
  struct Case {
    int bits;
    int wordSize;
    uint64_t h0;
    int flag;
  } cases[] = {
      {160, 4, 0x67452301u, -1},
      {224, 4, 0xc1059ed8u, 1},
      {256, 4, 0x6a09e667u, 0},
      {384, 8, 0xcbbb9d5dc1059ed8ull, 1},
      {512, 8, 0x6a09e667f3bcc908ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    crypto::Sha fresh(c.bits);
    std::string state = stateOf(fresh);
    uint64_t h0 = 0;
    // The count takes two words, so the chaining value starts at byte 8 or 16. Copying a 4-byte
    // word into the zeroed 64-bit h0 gives its value only on a little-endian host.
    std::memcpy(&h0, state.data() + 2 * c.wordSize, c.wordSize);
    EXPECT_EQ(h0, c.h0);
    if (c.flag >= 0) {
      EXPECT_EQ(state.back(), c.flag);
    }

    crypto::Sha sha(c.bits);
    sha.update(static_cast<int>(msg.size()), msg.data());
    state = stateOf(sha);
    uint64_t count = 0;
    std::memcpy(&count, state.data(), c.wordSize);
    EXPECT_EQ(count, 65u);
    // Eight chaining words put the block at 40 or 80; SHA-1 has just five, hence 28.
    int blockAt = 2 * c.wordSize + 8 * c.wordSize;
    if (c.bits == 160)
      blockAt = 8 + 20;
    // SHA-1 to SHA-256 have taken one 64-byte block; the 128-byte families
    // still hold all 65 bytes.
    EXPECT_EQ(state[blockAt], c.bits <= 256 ? 'z' : 'a');
  }
}

TEST(ShaTest, FinalWritesExactlyTheDigest)
{
  unsigned char out[80];
  std::memset(out, 0xee, sizeof(out));
  crypto::Sha sha(224);
  sha.update(3, "abc");
  sha.final(out, sizeof(out));
  EXPECT_EQ(hex(out, 28), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  // A SHA-224 digest is 28 bytes, so writing all eight 32-bit chaining words would overwrite four
  // of the 0xee bytes.
  for (size_t i = 28; i < sizeof(out); i++)
    EXPECT_EQ(out[i], 0xee) << i;

  // reset starts a new hash of the same size.
  sha.reset();
  sha.update(3, "abc");
  sha.final(out, 28);
  EXPECT_EQ(hex(out, 28), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
}

// The expected texts include positions within Sha, so moving those assertions means updating the
// numbers here. The 47-byte buffer is one short of the 48 that SHA-384 needs.
TEST(ShaTest, MisuseIsFatal)
{
  EXPECT_DEATH(crypto::Sha(128),
               "Assertion 'digestBits == 160 \\|\\| digestBits == 224 \\|\\| digestBits == 256 "
               "\\|\\| digestBits == 384 \\|\\| digestBits == 512' failed at "
               "lib2/crypto/mbedtls/Sha:27");
  EXPECT_DEATH(
      {
        crypto::Sha sha(384);
        unsigned char out[47];
        sha.final(out, sizeof(out));
      },
      "Assertion 'bufSize >= digestBits/8' failed at lib2/crypto/mbedtls/Sha:60");
}

}  // namespace
