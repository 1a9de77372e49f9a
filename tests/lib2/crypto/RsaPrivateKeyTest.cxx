/*
 * Checks the private key's operations, and their public counterparts, against published vectors
 * and against each other. Known ciphertexts are wrapped with a length prefix by block(), fed
 * through a memory stream and compared with the expected message as hex. Round trips encrypt or
 * sign with one half of a key pair and undo it with the other. Some inputs are built with raw
 * mbedtls calls on the key's own context, because the normal interface would not produce them.
 * Failures are matched by the start of their error text, or by the log line where the error is
 * deliberately hidden.
 */
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"

#include <gtest/gtest.h>
#include <mbedtls/rsa.h>

#include <functional>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaException.h"
#include "tests/lib2/crypto/support/ErrorText.h"
#include "tests/lib2/crypto/support/RsaVectors.h"
#include "tests/lib2/crypto/support/Vectors.h"
#include "tests/support/RecordingLogger.h"

namespace {

// The last 2048-bit key of the PKCS#1 v1.5 vectors and its public half.
bool loadVectorKeyPair(crypto::RsaPrivateKey& key, crypto::RsaPublicKey& pub)
{
  std::vector<cryptotest::KeyCases> keys =
      cryptotest::readKeyCases("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
  // Returns false rather than asserting, because a gtest ASSERT needs a void function; callers
  // wrap the result in ASSERT_TRUE.
  if (keys.empty())
    return false;
  keys.back().key.load(key);
  key.copyPublicKey(pub);
  return true;
}

using cryptotest::typedErrorOf;
using cryptotest::hex;

std::string block(const std::string& bytes)
{
  // The length is two bytes, high byte first: 256 bytes of data get the prefix 01 00.
  return std::string(1, static_cast<char>(bytes.size() >> 8)) +
         std::string(1, static_cast<char>(bytes.size() & 0xff)) + bytes;
}

// Decrypts one block given whole; the returned text is the plaintext or the
// error.
std::string decrypt(crypto::RsaPrivateKey& key, const std::string& cipher, int expectedLen)
{
  std::string b = block(cipher);
  rdr::MemInStream in(b.data(), static_cast<int>(b.size()));
  plat::MBuf<unsigned char> out;
  // The whole block is in the stream, so decrypt() has to finish in one call; a false return would
  // mean that it still waits for input.
  std::string result = typedErrorOf([&] { EXPECT_TRUE(key.decrypt(&in, out, expectedLen)); });
  // Anything but this marker is an error text and is returned as it is. Plaintext comes back as
  // hex, two characters a byte.
  if (result != "no exception")
    return result;
  return hex(out.data, out.length);
}

// A block of the key's width that does not decrypt to any PKCS#1 v1.5
// padding: the raw RSA of a message whose first byte is not zero.
std::string badlyPadded(crypto::RsaPrivateKey& key)
{
  mbedtls_rsa_context& c = key.impl->ctx;
  std::string m(c.len, '\x5a');
  // The leading zero keeps the number below the modulus, which the raw RSA operation requires.
  // Decryption then yields 00 01 where encryption padding must start with 00 02.
  m[0] = 0;
  m[1] = 1;  // block type 1 belongs to signatures
  std::string out(c.len, '\0');
  EXPECT_EQ(mbedtls_rsa_public(&c, reinterpret_cast<const unsigned char*>(m.data()),
                               reinterpret_cast<unsigned char*>(&out[0])),
            0);
  return out;
}

TEST(RsaPrivateKeyTest, Pkcs1v15KnownAnswers)
{
  std::vector<cryptotest::KeyCases> keys =
      cryptotest::readKeyCases("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
  ASSERT_EQ(keys.size(), 15u);
  for (const cryptotest::KeyCases& kc : keys) {
    SCOPED_TRACE(kc.key.bits());
    crypto::RsaPrivateKey key;
    kc.key.load(key);
    EXPECT_NO_THROW(key.check());
    std::string message;
    int checked = 0;
    for (const auto& c : kc.cases) {
      // A case is a name and a value. The message is remembered here and belongs to the
      // "Encryption" entries that follow it.
      if (c.first == "Message")
        message = c.second;
      if (c.first != "Encryption")
        continue;
      EXPECT_EQ(decrypt(key, c.second, -1), hex(message));
      // The right expected length must not change the answer; -1 asks for no length check.
      EXPECT_EQ(decrypt(key, c.second, static_cast<int>(message.size())), hex(message));
      checked++;
    }
    // Guards against a loop that skips its entries and so passes without testing anything.
    EXPECT_EQ(checked, 20);
  }
}

// With an expected length a rejected block is indistinguishable from a good
// one: random bytes of that length come back instead of an error.
TEST(RsaPrivateKeyTest, Pkcs1v15WithExpectedLength)
{
  testsupport::LogCapture capture("RsaKey:test:100");
  std::vector<cryptotest::KeyCases> keys =
      cryptotest::readKeyCases("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
  ASSERT_FALSE(keys.empty());
  const cryptotest::KeyCases& kc = keys.back();
  crypto::RsaPrivateKey key;
  kc.key.load(key);

  std::string bad = badlyPadded(key);
  // The same block is decrypted twice, because one result alone could not show that the bytes are
  // random and not fixed for a given block. 16 bytes make 32 hex digits.
  std::string r1 = decrypt(key, bad, 16), r2 = decrypt(key, bad, 16);
  EXPECT_EQ(r1.size(), 32u);
  EXPECT_NE(r1, r2);
  std::vector<std::string> lines = testsupport::testLogger().textsOf("RsaKey");
  ASSERT_EQ(lines.size(), 2u);
  // The caller sees no error, so the log is the one place where the rejection can be observed.
  EXPECT_EQ(lines[0].rfind("Ignoring RSA decrypt error (PKCS#1 v1.5 padding: RSA - ", 0), 0u)
      << lines[0];
  // Without an expected length there is nothing to stand in for the plaintext, and the same block
  // raises the error.
  EXPECT_EQ(decrypt(key, bad, -1).rfind("Rsa: RSA decrypt error: RSA - ", 0), 0u);

  // A good block of another length: also random bytes, with its own line.
  crypto::RsaPublicKey pub;
  key.copyPublicKey(pub);
  rdr::MemOutStream out;
  std::string twenty(20, 'x'), sixteen(16, 's');
  pub.encrypt(&out, 20, twenty.data());
  pub.encrypt(&out, 16, sixteen.data());
  std::string blocks(reinterpret_cast<const char*>(out.data()), out.length());
  // Each block takes 2 + 256 = 258 bytes in the output. The first one's data starts at 2 and the
  // second one's at 2 + 258 = 260.
  std::string b20 = blocks.substr(2, 256), b16 = blocks.substr(2 + 258, 256);
  // Drops the lines of the earlier rejections, so that the comparison below sees the length
  // mismatch alone.
  testsupport::testLogger().lines.clear();
  std::string r3 = decrypt(key, b20, 16);
  EXPECT_EQ(r3.size(), 32u);
  // The 20-byte plaintext must not come back cut to 16 bytes, as that would give away that the
  // padding was good.
  EXPECT_NE(r3, hex(twenty.substr(0, 16)));
  EXPECT_EQ(testsupport::testLogger().textsOf("RsaKey"),
            std::vector<std::string>{"Ignoring RSA decrypt length mismatch"});
  EXPECT_EQ(decrypt(key, b16, 16), hex(sixteen));
  EXPECT_EQ(decrypt(key, b20, -1), hex(twenty));
}

TEST(RsaPrivateKeyTest, OaepKnownAnswers)
{
  struct File {
    int shaLen;
    const char* name;
  } files[] = {{256, "asymmetric/RSA/oaep-custom/oaep-sha256-sha256.txt"},
               {512, "asymmetric/RSA/oaep-custom/oaep-sha512-sha512.txt"}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    int checked = 0;
    for (const cryptotest::KeyCases& kc : cryptotest::readKeyCases(f.name)) {
      crypto::RsaPrivateKey key;
      kc.key.load(key);
      std::string message;
      for (const auto& c : kc.cases) {
        if (c.first == "Message")
          message = c.second;
        if (c.first != "Encryption")
          continue;
        std::string b = block(c.second);
        rdr::MemInStream in(b.data(), static_cast<int>(b.size()));
        plat::MBuf<unsigned char> out;
        ASSERT_TRUE(key.decryptOaep(&in, out, f.shaLen));
        EXPECT_EQ(hex(out.data, out.length), hex(message));
        checked++;
      }
    }
    // Makes sure that the file was found and parsed, as an empty list of keys would otherwise pass
    // unnoticed.
    EXPECT_GT(checked, 20);
  }
}

TEST(RsaPrivateKeyTest, EncryptionRoundTripsAndFailures)
{
  crypto::RsaPrivateKey key;
  crypto::RsaPublicKey pub;
  ASSERT_TRUE(loadVectorKeyPair(key, pub));
  std::string msg = "a secret of some bytes";
  for (int shaLen : {256, 512}) {
    rdr::MemOutStream out;
    pub.encryptOaep(&out, static_cast<int>(msg.size()), msg.data(), shaLen);
    // Two length bytes and one block of the modulus width, however short the message is.
    EXPECT_EQ(out.length(), 2 + 256);
    rdr::MemInStream in(out.data(), out.length());
    plat::MBuf<unsigned char> plain;
    ASSERT_TRUE(key.decryptOaep(&in, plain, shaLen));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data), plain.length), msg);

    // The other hash does not decrypt it.
    rdr::MemInStream again(out.data(), out.length());
    // A second stream is needed because the first decryption used up its own.
    EXPECT_EQ(typedErrorOf([&] { key.decryptOaep(&again, plain, shaLen == 256 ? 512 : 256); })
                  .rfind("Rsa: RSA decrypt error: RSA - ", 0),
              0u);
    // The failed decryption must leave the reader ready for a new block, which the next round of
    // this loop relies on.
    EXPECT_TRUE(key.reader.idle());
  }
  // A message too long for the padding.
  rdr::MemOutStream out;
  // OAEP leaves room for 256 - 2 * 64 - 2 = 126 bytes with a 512-bit hash under a 256-byte
  // modulus; this message has 127.
  std::string tooLong(256 - 2 * 64 - 1, 'x');
  EXPECT_EQ(typedErrorOf([&] {
              pub.encryptOaep(&out, static_cast<int>(tooLong.size()), tooLong.data(), 512);
            }).rfind("Rsa: RSA encrypt error: RSA - ", 0),
            0u);
  // Another hash size is a programming error and ends the process, so it is tested in a child. The
  // text is a regular expression, hence the escapes.
  EXPECT_DEATH(pub.encryptOaep(&out, 1, "x", 384), "Assertion 'shaLen == 256 \\|\\| shaLen == 512'");

  // A private key's block of type 1 is recovered with the public key.
  mbedtls_rsa_context& c = key.impl->ctx;
  // The block must fill the modulus exactly: 2 + 248 + 1 + 5 = 256 bytes, where the zero byte ends
  // the padding and "hello" is the content.
  std::string m = std::string("\x00\x01", 2) + std::string(c.len - 8, '\xff') + std::string(1, '\0') +
                  "hello";
  std::string sig(c.len, '\0');
  // The raw private operation takes a random source, which mbedtls uses for blinding; the result
  // does not depend on it.
  ASSERT_EQ(mbedtls_rsa_private(&c, crypto::randomCallback, nullptr,
                                reinterpret_cast<const unsigned char*>(m.data()),
                                reinterpret_cast<unsigned char*>(&sig[0])),
            0);
  std::string b = block(sig);
  rdr::MemInStream in(b.data(), static_cast<int>(b.size()));
  plat::MBuf<unsigned char> recovered;
  // Recovery strips the padding, so just the five content bytes come back.
  ASSERT_TRUE(pub.decrypt(&in, recovered));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(recovered.data), recovered.length), "hello");
}

TEST(RsaPrivateKeyTest, PssSignaturesVerify)
{
  crypto::RsaPrivateKey key;
  crypto::RsaPublicKey pub;
  ASSERT_TRUE(loadVectorKeyPair(key, pub));
  std::string msg = "signed text";
  for (int shaLen : {256, 512}) {
    rdr::MemOutStream out;
    key.signPss(&out, static_cast<int>(msg.size()), msg.data(), shaLen);
    ASSERT_EQ(out.length(), 2 + 256);
    for (bool any : {false, true}) {
      // Verification consumes its input, so each one gets a fresh stream over the same signature.
      rdr::MemInStream in(out.data(), out.length());
      EXPECT_TRUE(pub.verifyPss(&in, static_cast<int>(msg.size()), msg.data(), shaLen, any));
    }
    rdr::MemInStream in(out.data(), out.length());
    // A wrong message is reported by an exception and not by a false return, so callers must be
    // prepared to catch it.
    EXPECT_EQ(typedErrorOf([&] { pub.verifyPss(&in, 5, "other", shaLen, true); })
                  .rfind("Rsa: RSA verify error: RSA - ", 0),
              0u);
  }
  // The length has to be compared first: the signature pointer is null here, so there are no bytes
  // to look at.
  EXPECT_EQ(typedErrorOf([&] { pub.verifyPss(255, nullptr, 1, "x", 256, true); }),
            "Rsa: RSA verify error: bad length 255 (should be 256)");
}

TEST(RsaPrivateKeyTest, CopyAndCheck)
{
  std::vector<cryptotest::KeyCases> keys =
      cryptotest::readKeyCases("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
  ASSERT_FALSE(keys.empty());
  crypto::RsaPrivateKey key, copy;
  keys[6].key.load(key);
  copy = key;
  crypto::RsaPrivateKey& self = copy;
  // Assigning a key to itself must leave it whole; the comparison below would expose one that
  // cleared itself before copying.
  copy = self;
  rdr::MemOutStream a, b;
  key.writePrivate(&a);
  copy.writePrivate(&b);
  EXPECT_EQ(hex(a.data(), a.length()), hex(b.data(), b.length()));
  // The copy stands on its own.
  key.clear();
  // If the copy shared numbers with the original, clearing the original would have broken it.
  EXPECT_NO_THROW(copy.check());
  EXPECT_EQ(key.bits(), 0);

  // D that does not match E.
  cryptotest::VectorKey broken = keys[6].key;
  // Flipping the second-lowest bit changes D by 2. Loading does not notice this, since load() runs
  // outside the error capture; check() is what has to find the mismatch.
  broken.d[broken.d.size() - 1] ^= 2;
  crypto::RsaPrivateKey bad;
  broken.load(bad);
  std::string err = typedErrorOf([&] { bad.check(); });
  EXPECT_EQ(err.rfind("Rsa: RSA key invalid: RSA - ", 0), 0u) << err;
}

}  // namespace
