/*
 * Checks how RSA keys are written to and read from their wire forms. Keys from the vector file are
 * loaded, written by publicForm() or privateForm(), and compared as hex with the bytes the vector
 * itself composes. The readers are then driven the other way: from a pipe that grows byte by byte,
 * from the four-byte marker for no key, and from malformed input whose error text is matched. The
 * last test hands the private key an encrypted block of the wrong length.
 */
#include "lib2/crypto/mbedtls/RsaKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/standalone/KeyId.h"
#include "tests/lib2/crypto/support/ErrorText.h"
#include "tests/lib2/crypto/support/RsaVectors.h"
#include "tests/lib2/crypto/support/Vectors.h"

namespace {

using cryptotest::errorOf;
using cryptotest::hex;
using cryptotest::VectorKey;

std::string bytesOf(rdr::MemOutStream& out)
{
  // The length is passed explicitly because key bytes may contain zeros, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

std::string publicForm(const crypto::RsaKey& key, bool variableE)
{
  rdr::MemOutStream out;
  key.writePublic(&out, variableE);
  return bytesOf(out);
}

std::string privateForm(const crypto::RsaPrivateKey& key)
{
  rdr::MemOutStream out;
  key.writePrivate(&out);
  return bytesOf(out);
}

// Keys of odd and even sizes from the PKCS#1 vectors: 1024, 1025, 1031 and
// 2048 bits.
std::vector<VectorKey> vectorKeys()
{
  std::vector<VectorKey> keys;
  std::vector<cryptotest::KeyCases> all =
      cryptotest::readKeyCases("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
  // The bounds check keeps a short vector file from being indexed past its end; the size
  // expectation below then reports it. Index 14 has to stay last, since other tests take back() as
  // the 2048-bit key.
  for (size_t i : {0, 6, 12, 14}) {
    if (i < all.size())
      keys.push_back(all[i].key);
  }
  EXPECT_EQ(keys.size(), 4u);
  return keys;
}

// Feeds form to read() through an in-memory pipe one byte at a time: every
// call before the last byte must ask for more (false, or the would-block
// exception of a length read whole), the call after it must succeed.
void readBytewise(const std::string& form, const std::function<bool(rdr::InStream*)>& read)
{
  rdr::MemIoStream pipe;
  for (size_t i = 0; i < form.size(); i++) {
    // One byte per round: the reader has to keep what it already took inside the key object,
    // because the next call goes on from there.
    pipe.writeBytes(form.data() + i, 1);
    pipe.flush();
    bool done;
    try {
      done = read(&pipe);
    } catch (rdr::BlockException&) {
      // A length that is not yet whole raises BlockException instead of returning false; both mean
      // "not finished" here.
      done = false;
    }
    // ASSERT_EQ returns from this helper only, so the calling test still goes on to compare the
    // key it got.
    ASSERT_EQ(done, i + 1 == form.size()) << "after byte " << i + 1 << " of " << form.size();
  }
}

TEST(RsaKeyTest, WireFormsOfVectorKeys)
{
  for (const VectorKey& vk : vectorKeys()) {
    SCOPED_TRACE(vk.bits());
    crypto::RsaPrivateKey key;
    vk.load(key);
    EXPECT_EQ(hex(privateForm(key)), hex(vk.privateForm()));
    EXPECT_EQ(hex(publicForm(key, false)), hex(vk.publicForm(false)));
    std::string variable = publicForm(key, true);
    EXPECT_EQ(hex(variable), hex(vk.publicForm(true)));
    // Exponent 65537 in its short form.
    EXPECT_EQ(hex(variable.substr(variable.size() - 5)), "0003010001");

    crypto::RsaPublicKey pub;
    key.copyPublicKey(pub);
    EXPECT_EQ(hex(publicForm(pub, true)), hex(variable));
    crypto::RsaPublicKey again;
    again.assignPublic(pub);
    EXPECT_TRUE(again.equals(pub));

    crypto::KeyId id(pub);
    std::string fixed = vk.publicForm(false);
    // The id made from a key object has to match the one made from the raw fixed form, so the id
    // depends on the padded exponent and not on the short one.
    crypto::KeyId direct(static_cast<int>(fixed.size()), fixed.data());
    EXPECT_STREQ(id.text.get(), direct.text.get());
  }

  // A 2048-bit key is 516 bytes in the fixed form, 265 in the variable one
  // and 1412 in the private form.
  VectorKey big = vectorKeys().back();
  EXPECT_EQ(big.bits(), 2048);
  crypto::RsaPrivateKey key;
  big.load(key);
  // Sizes in bytes: 4 for the bit count, 256 for the modulus and 256 for the padded exponent give
  // 516. With a two-byte length and a three-byte exponent it is 4 + 256 + 2 + 3 = 265. The private
  // form is 4 + 3 * 256 + 5 * 128 = 1412.
  EXPECT_EQ(publicForm(key, false).size(), 516u);
  EXPECT_EQ(publicForm(key, true).size(), 265u);
  EXPECT_EQ(privateForm(key).size(), 1412u);
}

TEST(RsaKeyTest, ReadersFedOneByteAtATime)
{
  for (const VectorKey& vk : vectorKeys()) {
    SCOPED_TRACE(vk.bits());
    crypto::RsaPrivateKey priv;
    readBytewise(vk.privateForm(), [&priv](rdr::InStream* in) { return priv.readPrivate(in); });
    EXPECT_EQ(hex(privateForm(priv)), hex(vk.privateForm()));
    // Once the key is complete, readBits must hold nothing of the finished read.
    EXPECT_EQ(priv.readBits, 0);
    EXPECT_NO_THROW(priv.check());

    for (bool variableE : {false, true}) {
      crypto::RsaPublicKey pub;
      readBytewise(vk.publicForm(variableE),
                   [&pub, variableE](rdr::InStream* in) { return pub.readPublic(in, variableE); });
      EXPECT_EQ(hex(publicForm(pub, variableE)), hex(vk.publicForm(variableE)));
      EXPECT_EQ(pub.readBits, 0);
    }
  }
}

TEST(RsaKeyTest, NoKeyMarker)
{
  crypto::RsaPrivateKey empty;
  EXPECT_EQ(empty.bits(), 0);
  // A key without a modulus writes just the marker, with no numbers after it, in the public and
  // the private form alike.
  EXPECT_EQ(hex(publicForm(empty, true)), "ffffffff");
  EXPECT_EQ(hex(privateForm(empty)), "ffffffff");

  // Reading the marker empties a key that held one.
  crypto::RsaPublicKey pub;
  vectorKeys()[0].loadPublic(pub);
  std::string marker(4, '\xff');
  rdr::MemInStream in(marker.data(), 4);
  EXPECT_TRUE(pub.readPublic(&in, false));
  EXPECT_EQ(pub.bits(), 0);
  crypto::RsaPrivateKey priv;
  rdr::MemInStream in2(marker.data(), 4);
  EXPECT_TRUE(priv.readPrivate(&in2));
  EXPECT_EQ(priv.bits(), 0);
}

TEST(RsaKeyTest, MalformedPublicForms)
{
  // Big-endian, as the bit count is on the wire: 512 becomes 00 00 02 00.
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto readFixed = [](const std::string& form) {
    return errorOf([&form] {
      crypto::RsaPublicKey key;
      rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
      // A false return is turned into its own text, so that a reader asking for more input cannot
      // pass for "no exception".
      if (!key.readPublic(&in, false))
        throw plat::Exception("incomplete");
    });
  };
  auto readVariable = [](const std::string& form) {
    return errorOf([&form] {
      crypto::RsaPublicKey key;
      rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
      if (!key.readPublic(&in, true))
        throw plat::Exception("incomplete");
    });
  };
  // 511 and 8193 lie one outside the accepted range of 512 to 8192, and 0x80000000 would be
  // negative as a signed 32-bit count.
  for (uint32_t bits : {0u, 511u, 8193u, 0x80000000u})
    EXPECT_EQ(readFixed(u32(bits) + std::string(1100, '\1')), "Unsupported RSA key length")
        << bits;
  // The count is taken as given at the edges; the bit count of the key is
  // always that of its modulus.
  for (uint32_t bits : {512u, 8192u}) {
    // For 512 bits w is 64, and modulus and exponent take w bytes each. A modulus of 0x01 bytes
    // has 63 * 8 + 1 = 505 bits, yet it is accepted under a count of 512.
    size_t w = (bits + 7) / 8;
    EXPECT_EQ(readFixed(u32(bits) + std::string(2 * w, '\1')), "no exception") << bits;
  }
  std::string n(64, '\xc1');
  // A modulus of zero bytes is refused; below, an exponent of length 0 gets the same message.
  EXPECT_EQ(readFixed(u32(512) + std::string(64, '\0') + std::string(64, '\1')),
            "bigNumReadF invalid bytes");
  EXPECT_EQ(readVariable(u32(512) + n + std::string(2, '\0')), "bigNumReadF invalid bytes");
  // 0x0041 is 65, one byte more than the 64-byte modulus width; 0x0040 in the next case just fits.
  // The literals need an explicit size because they start with a zero byte.
  EXPECT_EQ(readVariable(u32(512) + n + std::string("\x00\x41", 2) + std::string(65, '\1')),
            "bigNumReadV overflow");
  EXPECT_EQ(readVariable(u32(512) + n + std::string("\x00\x40", 2) + std::string(64, '\1')), "no exception");
  EXPECT_EQ(readVariable(u32(512) + n + std::string("\x00\x01\x03", 3)), "no exception");
  // Only 10 of the 64 exponent bytes are there. A memory stream that runs out throws, so the
  // result is not "incomplete".
  EXPECT_EQ(readFixed(u32(512) + n + std::string(10, '\1')), "End of stream");
}

TEST(RsaKeyTest, VariableFormOfSmallExponent)
{
  std::string n(64, '\xc1');
  std::string form = std::string("\x00\x00\x02\x00", 4) + n + std::string("\x00\x01\x03", 3);
  crypto::RsaPublicKey key;
  rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
  ASSERT_TRUE(key.readPublic(&in, true));
  EXPECT_EQ(hex(publicForm(key, true)), hex(form));
  // Skips the 4-byte count and the 64-byte modulus. The exponent 3 then fills 64 bytes, which is
  // 126 zero digits and "03".
  EXPECT_EQ(hex(publicForm(key, false).substr(4 + 64)), std::string(126, '0') + "03");
}

TEST(RsaKeyTest, CipherBlockLength)
{
  crypto::RsaPrivateKey key;
  vectorKeys().back().load(key);
  // The length prefix 00ff says 255, one less than the 256 bytes of this key's modulus.
  std::string block = std::string("\x00\xff", 2) + std::string(255, '\1');
  rdr::MemInStream in(block.data(), static_cast<int>(block.size()));
  plat::MBuf<unsigned char> out;
  EXPECT_EQ(errorOf([&] { key.decrypt(&in, out, -1); }),
            "RSA decrypt/check error: bad length 255 (should be 256)");
  // After a refused block the reader must be ready for the next one, with no half-read state left
  // over.
  EXPECT_TRUE(key.reader.idle());
}

}  // namespace
