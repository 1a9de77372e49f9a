#include "lib2/crypto/standalone/HmacSha.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

std::string mac(int bits, const std::string& key, const std::string& msg)
{
  crypto::HmacSha h(bits, static_cast<int>(key.size()), key.data());
  h.update(static_cast<int>(msg.size()), msg.data());
  unsigned char out[64];
  h.final(out, sizeof(out));
  return hex(out, bits / 8);
}

// RFC 2202 (SHA-1) and RFC 4231 (SHA-224 to SHA-512): keys shorter than,
// equal to and longer than the block, the latter hashed first.
TEST(HmacShaTest, KnownAnswersOfRfc2202AndRfc4231)
{
  struct File {
    int bits;
    const char* name;
  } files[] = {
      {160, "HMAC/rfc-2202-sha1.txt"},   {224, "HMAC/rfc-4231-sha224.txt"},
      {256, "HMAC/rfc-4231-sha256.txt"}, {384, "HMAC/rfc-4231-sha384.txt"},
      {512, "HMAC/rfc-4231-sha512.txt"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    int checked = 0;
    for (const cryptotest::Record& r : cryptotest::readVectors(f.name)) {
      if (!r.count("Key") || !r.count("MD"))
        continue;
      EXPECT_EQ(mac(f.bits, unhex(r.at("Key")), unhex(r.at("Msg"))), r.at("MD"))
          << "Key = " << r.at("Key");
      checked++;
    }
    EXPECT_GE(checked, 6);
  }
}

TEST(HmacShaTest, BlockSizeDecidesWhetherTheKeyIsHashed)
{
  // A key of exactly one block is used as it is; one byte more and its
  // digest stands in for it, so the two keys below give the same MAC.
  std::string k64(64, 'k'), k65(65, 'k'), k100(100, 'k'), k129(129, 'k');
  std::string msg = "message";
  EXPECT_NE(mac(256, k64, msg), mac(256, k65, msg));
  unsigned char d[64];
  crypto::Sha sha(256);
  sha.update(65, k65.data());
  sha.final(d, sizeof(d));
  EXPECT_EQ(mac(256, k65, msg), mac(256, std::string(reinterpret_cast<char*>(d), 32), msg));
  // SHA-512's block is 128 bytes: 100 bytes are a plain key.
  crypto::Sha sha512(512);
  sha512.update(129, k129.data());
  sha512.final(d, sizeof(d));
  EXPECT_EQ(mac(512, k129, msg), mac(512, std::string(reinterpret_cast<char*>(d), 64), msg));
  // A plain key is padded with zeros to the block, a hashed one is not.
  EXPECT_EQ(mac(512, k100, msg), mac(512, k100 + std::string(28, '\0'), msg));
  EXPECT_NE(mac(256, k100, msg), mac(256, k100 + std::string(28, '\0'), msg));
}

TEST(HmacShaTest, StateWrittenMidMessageFinishesInAFreshObject)
{
  std::string key = "a key of some length";
  std::string msg;
  for (int i = 0; i < 300; i++)
    msg.push_back(static_cast<char>(i * 13 + 1));
  struct Size {
    int bits;
    size_t formSize;
  } sizes[] = {{160, 348}, {224, 361}, {256, 361}, {384, 465}, {512, 465}};
  for (const Size& s : sizes) {
    std::string whole = mac(s.bits, key, msg);
    for (int split : {63, 64, 65, 127, 128, 129}) {
      SCOPED_TRACE(testing::Message() << s.bits << " bits, split at " << split);
      crypto::HmacSha first(s.bits, static_cast<int>(key.size()), key.data());
      first.update(split, msg.data());
      rdr::MemOutStream out;
      first.serializeOut(&out);
      ASSERT_EQ(static_cast<size_t>(out.length()), s.formSize);
      // The pads follow the hash state.
      size_t padsAt = s.formSize - 256;
      EXPECT_EQ(hex(out.data() + padsAt, 128), hex(first.ipad, 128));
      EXPECT_EQ(hex(out.data() + padsAt + 128, 128), hex(first.opad, 128));

      crypto::HmacSha second(s.bits, 0, nullptr);
      rdr::MemInStream in(out.data(), out.length());
      second.serializeIn(&in);
      second.update(static_cast<int>(msg.size()) - split, msg.data() + split);
      unsigned char mac2[64];
      second.final(mac2, sizeof(mac2));
      EXPECT_EQ(hex(mac2, s.bits / 8), whole);

      // reset starts the next message under the same key.
      second.reset();
      second.update(static_cast<int>(msg.size()), msg.data());
      second.final(mac2, sizeof(mac2));
      EXPECT_EQ(hex(mac2, s.bits / 8), whole);
    }
  }
}

}  // namespace
