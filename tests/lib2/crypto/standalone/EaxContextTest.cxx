/*
 * Checks the EAX functions at each level, from the single AES block through the CMAC pads and the
 * counter to whole messages. The paper's vectors go through the one-call form and through the
 * sequence of nonce, header, data and tag, with data transformed in place in a string. A context
 * is set up once per key and can then process several messages before it is cleared. The message
 * form, which puts the tag in front of the ciphertext, is compared with fixed values and with a
 * Python reference.
 */
#include "lib2/crypto/standalone/EaxContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"
#include "tests/lib2/crypto/support/Reference.h"

using cryptotest::hex;
using cryptotest::unhex;

namespace {

struct PaperVector {
  const char* header;
  const char* msg;
  const char* cipher;  // ciphertext followed by the 16-byte tag
  const char* key;
  const char* nonce;
};

// GoogleTest prints a parameter with this, not as the bytes of the struct.
void PrintTo(const PaperVector& v, std::ostream* out)
{
  *out << "header " << v.header << " msg " << (*v.msg ? v.msg : "(empty)");
}

// The test vectors of the EAX paper (Bellare, Rogaway, Wagner, 2004).
const PaperVector paperVectors[] = {
    {"6bfb914fd07eae6b", "", "e037830e8389f27b025a2d6527e79d01",
     "233952dee4d5ed5f9b9c6d6ff80ff478", "62ec67f9c3a4a407fcb2a8c49031a8b3"},
    {"fa3bfd4806eb53fa", "f7fb", "19dd5c4c9331049d0bdab0277408f67967e5",
     "91945d3f4dcbee0bf45ef52255f095a4", "becaf043b0a23d843194ba972c66debd"},
    {"234a3463c1264ac6", "1a47cb4933", "d851d5bae03a59f238a23e39199dc9266626c40f80",
     "01f74ad64077f2e704c0f60ada3dd523", "70c3db4f0d26368400a10ed05d2bff5e"},
    {"33cce2eabff5a79d", "481c9e39b1", "632a9d131ad4c168a4225d8e1ff755939974a7bede",
     "d07cf6cbb7f313bdde66b727afd3c5e8", "8408dfff3c1a2b1292dc199e46b7d617"},
    {"aeb96eaebe2970e9", "40d0c07da5e4", "071dfe16c675cb0677e536f73afe6a14b74ee49844dd",
     "35b6d0580005bbc12b0587124557d2c2", "fdb6b06676eedc5c61d74276e1f8e816"},
    {"d4482d1ca78dce0f", "4de3b35c3fc039245bd1fb7d",
     "835bb4f15d743e350e728414abb8644fd6ccb86947c5e10590210a4f",
     "bd8e6e11475e60b268784c38c62feb22", "6eac5c93072d8e8513f750935e46da1b"},
    {"65d2017990d62528", "8b0a79306c9ce7ed99dae4f87f8dd61636",
     "02083e3979da014812f59f11d52630da30137327d10649b0aa6e1c181db617d7f2",
     "7c77d6e813bed5ac98baa417477a2e7d", "1a8c98dcd73d38393b2bf1569deefc19"},
    {"54b9f04e6a09189a", "1bda122bce8a8dbaf1877d962b8592dd2d56",
     "2ec47b2c4954a489afc7ba4897edcdae8cc33b60450599bd02c96382902aef7f832a",
     "5fff20cafab119ca2fc73549e20f5b0d", "dde59b97d722156d4d9aff2bc7559826"},
    {"899a175897561d7e", "6cf36720872b8513f6eab1a8a44438d5ef11",
     "0de18fd0fdd91e7af19f1d8ee8733938b1e8e7f6d2231618102fdb7fe55ff1991700",
     "a4a4782bcffd3ec5e7ef6d8c34a56123", "b781fcf2f75fa5a8de97a9ca48e522ec"},
    {"126735fcc320d25a", "ca40d7446e545ffaed3bd12a740a659ffbbb3ceab7",
     "cb8920f87a6c75cff39627b56e3ed197c552d295a7cfc46afc253b4652b1af3795b124ab6e",
     "8395fcf1e95bebd697bd010bc766aac3", "22e7add93cfc6393c57ec0b3c17d6b44"},
};

// The EAX calls write through this pointer, so it needs a string that outlives the call; the
// non-const reference keeps temporaries out. For an empty string the pointer is still not null,
// which the first vector relies on.
uint8_t* bytes(std::string& s)
{
  return reinterpret_cast<uint8_t*>(&s[0]);
}

plat::MBuf<unsigned char> mbuf(const std::string& s)
{
  plat::MBuf<unsigned char> b;
  b.assignConcat(static_cast<int>(s.size()), s.data());
  return b;
}

std::string str(const plat::MBuf<unsigned char>& b)
{
  return std::string(reinterpret_cast<const char*>(b.data), static_cast<size_t>(b.length));
}

// The fixture has no state of its own; each TEST_P below runs once per vector.
class EaxPaperVectors : public ::testing::TestWithParam<PaperVector> {};

TEST_P(EaxPaperVectors, encryptAllAndDecryptAll)
{
  const PaperVector& v = GetParam();
  std::string key = unhex(v.key), nonce = unhex(v.nonce), header = unhex(v.header);
  std::string msg = unhex(v.msg), expected = unhex(v.cipher);
  crypto::EaxContext ctx;
  crypto::eaxInit(bytes(key), 16, &ctx);
  std::string data = msg;
  uint8_t tag[16];
  // data holds plaintext before the call and ciphertext of the same length after it. The tag goes
  // to its own buffer, so the two are joined to compare with the paper's single string.
  crypto::eaxEncryptAll(bytes(nonce), 16, bytes(header), static_cast<int>(header.size()),
                        bytes(data), static_cast<int>(data.size()), tag, 16, &ctx);
  EXPECT_EQ(hex(expected), hex(data) + hex(tag, 16));

  // 0 means that the tag matched. The call also turns data back into plaintext, which is why each
  // further decryption here needs a new encryption first.
  EXPECT_EQ(0, crypto::eaxDecryptAll(bytes(nonce), 16, bytes(header),
                                     static_cast<int>(header.size()), bytes(data),
                                     static_cast<int>(data.size()), tag, 16, &ctx));
  EXPECT_EQ(hex(msg), hex(data));
  // A tag cut short is compared over its own length only.
  crypto::eaxEncryptAll(bytes(nonce), 16, bytes(header), static_cast<int>(header.size()),
                        bytes(data), static_cast<int>(data.size()), tag, 16, &ctx);
  EXPECT_EQ(0, crypto::eaxDecryptAll(bytes(nonce), 16, bytes(header),
                                     static_cast<int>(header.size()), bytes(data),
                                     static_cast<int>(data.size()), tag, 4, &ctx));
  crypto::eaxEncryptAll(bytes(nonce), 16, bytes(header), static_cast<int>(header.size()),
                        bytes(data), static_cast<int>(data.size()), tag, 16, &ctx);
  // A single changed bit in the last byte must be enough for a refusal, so the comparison has to
  // reach the end of a full-length tag.
  tag[15] ^= 1;
  EXPECT_EQ(1, crypto::eaxDecryptAll(bytes(nonce), 16, bytes(header),
                                     static_cast<int>(header.size()), bytes(data),
                                     static_cast<int>(data.size()), tag, 16, &ctx));
  crypto::eaxClear(&ctx);
}

// Every way of cutting header and message into two pieces gives the bytes of
// the one-piece computation.
TEST_P(EaxPaperVectors, piecewiseFeedingMatches)
{
  const PaperVector& v = GetParam();
  std::string key = unhex(v.key), nonce = unhex(v.nonce), header = unhex(v.header);
  std::string msg = unhex(v.msg), expected = unhex(v.cipher);
  crypto::EaxContext ctx;
  crypto::eaxInit(bytes(key), 16, &ctx);
  // Both ends are included, so an empty piece is fed before and after the data too. The longest
  // vector, with 8 header and 21 message bytes, gives 9 * 22 = 198 combinations, among them cuts
  // inside the second block.
  for (size_t h = 0; h <= header.size(); h++) {
    for (size_t m = 0; m <= msg.size(); m++) {
      std::string data = msg;
      // eaxNonce starts a new message under the same key, so nothing of the previous round may
      // remain in the context. The header has to be complete before the first data, and the tag
      // comes last.
      crypto::eaxNonce(bytes(nonce), 16, &ctx);
      crypto::eaxHeader(bytes(header), static_cast<int>(h), &ctx);
      crypto::eaxHeader(bytes(header) + h, static_cast<int>(header.size() - h), &ctx);
      crypto::eaxEncrypt(bytes(data), static_cast<int>(m), &ctx);
      crypto::eaxEncrypt(bytes(data) + m, static_cast<int>(msg.size() - m), &ctx);
      uint8_t tag[16];
      crypto::eaxTag(tag, 16, &ctx);
      ASSERT_EQ(hex(expected), hex(data) + hex(tag, 16)) << "cut at " << h << ", " << m;
    }
  }
  crypto::eaxClear(&ctx);
}

// Named by their place in the paper's list.
INSTANTIATE_TEST_SUITE_P(Paper, EaxPaperVectors, ::testing::ValuesIn(paperVectors),
                         [](const ::testing::TestParamInfo<PaperVector>& info) {
                           // The index counts from zero, so the first vector runs as example1.
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here.
                           return "example" + std::to_string(info.index + 1);
                         });

// RFC 4493, section 4: the subkeys K1 and K2 of the example key are the pads
// of the last OMAC block.
TEST(EaxContext, omacPadsAreTheCmacSubkeys)
{
  std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  crypto::EaxContext ctx;
  crypto::eaxInit(bytes(key), 16, &ctx);
  EXPECT_EQ("fbeed618357133667c85e08f7236a8de", hex(ctx.padFull, 16));
  // K2 is K1 doubled: shifted left by one bit, with 0x87 XORed into the last byte if the top bit
  // was set. K1 starts with fb, so its last byte de becomes bc and then 3b.
  EXPECT_EQ("f7ddac306ae266ccf90bc11ee46d513b", hex(ctx.padPartial, 16));
  crypto::eaxClear(&ctx);
  // The comparison covers the whole struct, so neither key material nor chaining state may survive
  // the clearing.
  uint8_t zero[sizeof(ctx)] = {};
  EXPECT_EQ(0, std::memcmp(&ctx, zero, sizeof(ctx)));
}

// The CTR counter block is one 128-bit big-endian number: from all 0xFF it
// wraps to all zero.
TEST(EaxContext, counterBlockWrapsAcrossAllSixteenBytes)
{
  std::string key = unhex("000102030405060708090a0b0c0d0e0f");
  crypto::EaxContext ctx;
  crypto::eaxInit(bytes(key), 16, &ctx);
  // In EAX the counter starts from the OMAC of the nonce, so the block is overwritten after this
  // call and not before it.
  crypto::eaxNonce(nullptr, 0, &ctx);
  std::memset(ctx.ctrBlock, 0xff, 16);
  // Encrypting zeros yields the key stream itself. 40 bytes take two whole blocks and half of a
  // third, for the counter values all ff, 0 and 1; a carry that stopped early would show in the
  // second block.
  uint8_t data[40] = {};
  crypto::eaxCtr(data, 40, &ctx);
  uint8_t allFf[16], allZero[16] = {}, one[16] = {}, block[16];
  std::memset(allFf, 0xff, 16);
  one[15] = 1;
  crypto::aesEncryptBlock(bytes(key), 16, allFf, block);
  EXPECT_EQ(hex(block, 16), hex(data, 16));
  crypto::aesEncryptBlock(bytes(key), 16, allZero, block);
  EXPECT_EQ(hex(block, 16), hex(data + 16, 16));
  crypto::aesEncryptBlock(bytes(key), 16, one, block);
  EXPECT_EQ(hex(block, 8), hex(data + 32, 8));
  crypto::eaxClear(&ctx);
}

// The one-shot message form uses an empty nonce and an empty header, which
// the Python EAX object refuses; these values come from EAX's definition
// over the CMAC and CTR of another implementation.
TEST(EaxContext, oneShotMessagesWithTheEmptyNonce)
{
  struct Case {
    const char* msg;
    const char* ct;
    const char* tag;
  } cases[] = {
      {"", "", "be10aef03130bd8de71d1da8f5078d15"},
      {"000102030405060708090a0b0c0d0e0f1011", "b37b3b887b265670885c3001e486e3f9151e",
       "d3f48199c51ab056a4be85c42a0d2902"},
  };
  plat::MBuf<unsigned char> key = mbuf(unhex("2b7e151628aed2a6abf7158809cf4f3c"));
  for (const Case& c : cases) {
    plat::MBuf<unsigned char> sealed = crypto::eaxEncryptMessage(key, mbuf(unhex(c.msg)));
    EXPECT_EQ(std::string(c.tag) + c.ct, hex(str(sealed)));
    EXPECT_EQ(c.msg, hex(str(crypto::eaxDecryptMessage(key, sealed))));
    // For the empty message the last byte belongs to the tag, for the other one to the ciphertext,
    // so damage to either part is covered.
    sealed.data[sealed.length - 1] ^= 0x40;
    try {
      crypto::eaxDecryptMessage(key, sealed);
      ADD_FAILURE() << "a damaged message was accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ("AES authentication failure", e.text);
    }
  }
  try {
    // One byte less than a tag has to be refused because of its length. The key is empty as well,
    // yet the text expected is the one about the data.
    crypto::eaxDecryptMessage(plat::MBuf<unsigned char>(), mbuf(std::string(15, 'x')));
    ADD_FAILURE() << "a message shorter than its tag was accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ("invalid data", e.text);
  }
}

TEST(EaxContext, oneShotMessagesAgreeWithTheReference)
{
  std::string key = "0123456789abcdef";
  // The lengths cover a partial block, exactly one block, two blocks and a byte, and twelve blocks
  // and a half, so both OMAC pads are used.
  for (size_t len : {1u, 16u, 33u, 200u}) {
    std::string msg(len, '\0');
    // The pattern depends on position and length, so swapped or repeated blocks would change the
    // result; values above 255 keep just their low byte.
    for (size_t i = 0; i < len; i++)
      msg[i] = static_cast<char>(i * 7 + len);
    std::string answer = cryptotest::reference("{\"op\": \"eax-empty-nonce\", \"key\": \"" +
                                               hex(key) + "\", \"msg\": \"" + hex(msg) + "\"}");
    plat::MBuf<unsigned char> sealed = crypto::eaxEncryptMessage(mbuf(key), mbuf(msg));
    EXPECT_EQ(cryptotest::field(answer, "tag") + cryptotest::field(answer, "ct"),
              hex(str(sealed)));
  }
}

TEST(EaxContext, singleBlockEncryption)
{
  // FIPS-197, appendix C.1 and C.3.
  std::string in = unhex("00112233445566778899aabbccddeeff");
  std::string key128 = unhex("000102030405060708090a0b0c0d0e0f");
  std::string key256 = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  uint8_t out[16];
  crypto::aesEncryptBlock(bytes(key128), 16, bytes(in), out);
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", hex(out, 16));
  // The same input block is used again, so the first call must have left it unchanged. The key
  // length in bytes selects AES-128 or AES-256.
  crypto::aesEncryptBlock(bytes(key256), 32, bytes(in), out);
  EXPECT_EQ("8ea2b7ca516745bfeafc49904b496089", hex(out, 16));
}

}  // namespace
