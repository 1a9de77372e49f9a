/*
 * Checks EcKey against published vectors, an independent Python reference and its own round trips.
 * Keys enter through the serialized private and public forms, which the helpers build from hex,
 * and results are compared as hex strings. X25519 agreement runs on curve25519, where byte order
 * matters: the RFC and the wire are little-endian, while the private form is big-endian.
 * Signatures run on the other curves, and the refusal tests match the start of the exception text
 * or all of it.
 */
#include "lib2/crypto/mbedtls/EcKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "tests/lib2/crypto/support/Reference.h"

using cryptotest::hex;
using cryptotest::unhex;

namespace {

// These are positions in the curve numbering that the EcKey constructor takes; the last test runs
// through 1 to 4.
const int curve25519 = 0;
const int secp256r1 = 2;

std::string contents(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.length()));
}

std::string reversed(std::string s)
{
  std::reverse(s.begin(), s.end());
  return s;
}

// An RFC 7748 scalar (little-endian) as the private form: clamped as the
// RFC's decoding does (which leaves X25519 unchanged), then big-endian.
void loadScalar(crypto::EcKey& key, const std::string& scalarHex)
{
  std::string k = unhex(scalarHex);
  // k[0] is the least significant byte. Clamping clears the lowest three bits and bit 255 and sets
  // bit 254: in the first vector a5 becomes a0 and the last byte c4 becomes 44.
  k[0] = static_cast<char>(k[0] & 248);
  k[31] = static_cast<char>((k[31] & 127) | 64);
  std::string d = reversed(k);
  rdr::MemOutStream form;
  // The private form is a 16-bit length followed by that many bytes of the number.
  form.writeU16(32);
  form.writeBytes(d.data(), 32);
  std::string bytes = contents(form);
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  // A failed ASSERT only returns from this helper, so the calling test carries on with a key that
  // was not loaded.
  ASSERT_TRUE(key.readPrivate(&in));
}

void loadPublic(crypto::EcKey& key, const std::string& uHex, plat::MBuf<unsigned char>* raw = nullptr)
{
  // On curve25519 a public value is one length byte, 0x20 for 32, and then the little-endian
  // coordinate. If raw is given, it receives the bytes as they were read, the length byte
  // included.
  std::string wire = "\x20" + unhex(uHex);
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  ASSERT_TRUE(key.readPublic(&in, raw));
}

std::string secret(crypto::EcKey& own, const crypto::EcKey& peer)
{
  plat::MBuf<unsigned char> out;
  own.deriveSecret(out, peer);
  return hex(out.data, static_cast<size_t>(out.length));
}

std::string publicValue(crypto::EcKey& key)
{
  rdr::MemOutStream out;
  key.writePublic(&out);
  return hex(contents(out));
}

TEST(EcKey, rfc7748Section5Vectors)
{
  crypto::EcKey own(curve25519), peer(curve25519);
  loadScalar(own, "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  loadPublic(peer, "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  EXPECT_EQ("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552",
            secret(own, peer));
}

// The second vector's coordinate has bit 255 set. It is taken unmasked: the
// whole 256-bit number, reduced modulo p, which a short Montgomery ladder in
// Python computes independently (the RFC's masked result is a different
// number). Unreduced, the library's arithmetic refuses it.
TEST(EcKey, coordinateWithBit255SetIsTakenWhole)
{
  const std::string scalar = "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d";
  // The coordinate is little-endian, so its last byte, 93, holds bit 255. Masking would turn that
  // byte into 13 and lead to another secret.
  const std::string u = "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493";
  crypto::EcKey own(curve25519), peer(curve25519);
  loadScalar(own, scalar);
  plat::MBuf<unsigned char> raw;
  loadPublic(peer, u, &raw);
  EXPECT_EQ("20" + u, hex(raw.data, static_cast<size_t>(raw.length)));
  std::string ladder = cryptotest::field(
      cryptotest::reference("{\"op\": \"ladder\", \"scalar\": \"" + scalar + "\", \"u\": \"" + u +
                            "\"}"),
      "shared");
  // An exception here is reported with its text, and the checks below still run.
  try {
    EXPECT_EQ(ladder, secret(own, peer));
  } catch (plat::Exception& e) {
    ADD_FAILURE() << e.text;
  }
  // This is the RFC's masked result. Should the reference ever start to mask, it would agree with
  // a masking EcKey, and the comparison above would no longer prove anything.
  EXPECT_NE("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957", ladder);
  EXPECT_EQ("20" + u, publicValue(peer)) << "written back as received";
}

TEST(EcKey, rfc7748Section6KeyAgreement)
{
  crypto::EcKey alice(curve25519), bob(curve25519);
  loadScalar(alice, "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  loadScalar(bob, "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // Only the scalars were loaded, so readPrivate must have derived the public half as well.
  EXPECT_EQ("208520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
            publicValue(alice));
  EXPECT_EQ("20de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
            publicValue(bob));
  // alicePublic gets nothing but the public half, which is all that bob needs from the other side.
  crypto::EcKey alicePublic(curve25519);
  alice.copyPublic(alicePublic);
  EXPECT_EQ(publicValue(alice), publicValue(alicePublic));
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(shared, secret(alice, bob));
  EXPECT_EQ(shared, secret(bob, alicePublic));
}

// The library's key check takes only scalars clamped as RFC 7748 decodes
// them.
TEST(EcKey, unclampedScalarIsRefused)
{
  // The scalar is used without the clamping of loadScalar: its lowest byte a5 has bits 0 and 2
  // set, and its highest byte c4 has bit 255 set.
  std::string d = reversed(unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  rdr::MemOutStream form;
  form.writeU16(32);
  form.writeBytes(d.data(), 32);
  std::string bytes = contents(form);
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  crypto::EcKey key(curve25519);
  try {
    key.readPrivate(&in);
    ADD_FAILURE() << "an unclamped scalar was accepted";
  } catch (crypto::MbedTlsException& e) {
    // Only the start is compared, because the library's own description of the error follows the
    // colon.
    EXPECT_EQ(0, std::string(e.text).find("Invalid private key: "));
  }
}

// Generated keys agree with each other and, through their private form,
// with X25519 of python3-cryptography.
TEST(EcKey, generatedKeysAgree)
{
  crypto::EcKey a(curve25519), b(curve25519);
  a.generate();
  b.generate();
  crypto::EcKey aSeen(curve25519), bSeen(curve25519);
  // publicValue returns hex, so substr(2) drops the one length byte that loadPublic puts back.
  loadPublic(aSeen, publicValue(a).substr(2));
  loadPublic(bSeen, publicValue(b).substr(2));
  std::string ab = secret(a, bSeen);
  EXPECT_EQ(ab, secret(b, aSeen));
  EXPECT_NE(std::string(64, '0'), ab);

  rdr::MemOutStream priv;
  a.writePrivate(&priv);
  // Here substr(2) works on raw bytes and drops the 16-bit length. The rest is big-endian and has
  // to be reversed for the reference, which takes the scalar in the RFC's order.
  std::string scalar = reversed(contents(priv).substr(2));
  std::string answer = cryptotest::reference("{\"op\": \"x25519\", \"scalar\": \"" + hex(scalar) +
                                             "\", \"u\": \"" + publicValue(b).substr(2) + "\"}");
  EXPECT_EQ(cryptotest::field(answer, "shared"), ab);
  EXPECT_EQ(cryptotest::field(answer, "public"), publicValue(a).substr(2));
}

TEST(EcKey, publicValuesAreRestartable)
{
  crypto::EcKey key(curve25519), seen(curve25519);
  key.generate();
  std::string wire = unhex(publicValue(key));
  rdr::MemIoStream pipe;
  // The value takes 33 bytes, the length byte included. With 10 of them the read has to block, and
  // those 10 must not be lost: the second call starts again from the beginning and needs just the
  // other 23.
  pipe.writeBytes(wire.data(), 10);
  EXPECT_THROW(seen.readPublic(&pipe, nullptr), rdr::BlockException);
  pipe.writeBytes(wire.data() + 10, 23);
  EXPECT_TRUE(seen.readPublic(&pipe, nullptr));
  EXPECT_EQ(publicValue(key), publicValue(seen));
}

TEST(EcKey, malformedPublicValues)
{
  // The first two lengths are one below and one above 32. For secp256r1 four fixed bytes precede
  // the length, which is 0x41 for a marker byte and two 32-byte coordinates; one case shortens it
  // to 0x40, the next changes the fourth fixed byte. The explicit counts keep the zero byte of the
  // infinity case in the string.
  struct Case {
    int curve;
    std::string wire;
    const char* text;
  } cases[] = {
      {curve25519, "\x1f" + std::string(31, 'a'), "Bad length"},
      {curve25519, "\x21" + std::string(33, 'a'), "Bad length"},
      {secp256r1, std::string("\xff\xfe\xcd\x5a\x40", 5) + std::string(64, 'a'), "Invalid public key"},
      {secp256r1, std::string("\xff\xfe\xcd\x5b\x41", 5) + std::string(65, 'a'), "Invalid public key"},
      // The point at infinity has the right length but is no public key.
      {secp256r1, std::string("\xff\xfe\xcd\x5a\x01\x00", 6), "Invalid public key: "},
      // Not on the curve.
      {secp256r1, std::string("\xff\xfe\xcd\x5a\x41\x04", 6) + std::string(64, '\x01'),
       "Invalid public key: "},
  };
  for (const Case& c : cases) {
    crypto::EcKey key(c.curve);
    rdr::MemInStream in(c.wire.data(), static_cast<int>(c.wire.size()));
    try {
      key.readPublic(&in, nullptr);
      ADD_FAILURE() << "accepted " << hex(c.wire);
    } catch (plat::Exception& e) {
      std::string text(e.text);
      EXPECT_EQ(0u, text.find(c.text)) << text;
      // Both kinds of refusal begin with the same words. Text without a colon stands for an error
      // in the format, so it must match completely; otherwise a refusal by the library, which
      // appends its reason, would pass as well.
      if (std::string(c.text) == "Invalid public key") {
        EXPECT_EQ(c.text, text);
      }
    }
  }
}

TEST(EcKey, operationsOnTheWrongCurve)
{
  crypto::EcKey p256(secp256r1), x(curve25519), otherP256(secp256r1);
  p256.generate();
  x.generate();
  otherP256.generate();
  plat::MBuf<unsigned char> out;
  try {
    // Both keys are on the same curve, so the refusal is about the kind of key and not about a
    // mismatch.
    p256.deriveSecret(out, otherP256);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ("Operation not supported for key type", e.text);
  }
  // Mixing curves is treated as a programming error and ends in an assertion, unlike an operation
  // that the key's own curve does not support.
  EXPECT_THROW(x.deriveSecret(out, p256), plat::AssertionFail);
  EXPECT_THROW(x.copyPublic(p256), plat::AssertionFail);
  rdr::MemOutStream sig;
  try {
    x.sign(&sig, 3, "abc", 256);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ("Operation not supported for key type", e.text);
  }
}

// RFC 6979, appendix A.2.5: P-256 with SHA-256.
TEST(EcKey, rfc6979DeterministicSignatures)
{
  // This scalar is already big-endian and needs no clamping, so it goes into the private form
  // unchanged.
  std::string x = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  rdr::MemOutStream form;
  form.writeU16(32);
  form.writeBytes(x.data(), 32);
  std::string bytes = contents(form);
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  crypto::EcKey key(secp256r1);
  ASSERT_TRUE(key.readPrivate(&in));
  EXPECT_EQ("fffecd5a4104"
            "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
            "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",
            publicValue(key));
  struct Case {
    const char* msg;
    const char* r;
    const char* s;
  } cases[] = {
      {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const Case& c : cases) {
    int len = static_cast<int>(std::string(c.msg).size());
    rdr::MemOutStream sig;
    key.sign(&sig, len, c.msg, 256);
    std::string r = c.r, s = c.s;
    // Shortest forms: a leading zero byte is not written.
    while (r.compare(0, 2, "00") == 0)
      r = r.substr(2);
    // None of the four values here starts with 00, so nothing is removed and each keeps its 32
    // bytes.
    while (s.compare(0, 2, "00") == 0)
      s = s.substr(2);
    // Two hex digits make a byte: 64 / 2 = 32, written as 0020. A value with its top bit set, such
    // as efd4..., gets no extra zero byte in front, as it would in DER.
    std::string rLen = hex(std::string{'\0', static_cast<char>(r.size() / 2)});
    std::string sLen = hex(std::string{'\0', static_cast<char>(s.size() / 2)});
    std::string expected = rLen + r + sLen + s;
    EXPECT_EQ(expected, hex(contents(sig)));

    crypto::EcKey verifier(secp256r1);
    key.copyPublic(verifier);
    std::string sigBytes = contents(sig);
    rdr::MemInStream sigIn(sigBytes.data(), static_cast<int>(sigBytes.size()));
    EXPECT_TRUE(verifier.verify(&sigIn, len, c.msg, 256));
    // Bytes 0 and 1 are the length of r, so byte 5 lies within r itself. The lengths stay valid
    // and the damage shows up only in the verification, which throws instead of returning false.
    sigBytes[5] ^= 1;
    rdr::MemInStream badIn(sigBytes.data(), static_cast<int>(sigBytes.size()));
    try {
      verifier.verify(&badIn, len, c.msg, 256);
      ADD_FAILURE() << "a damaged signature verified";
    } catch (crypto::MbedTlsException& e) {
      EXPECT_EQ(0, std::string(e.text).find("Invalid signature: "));
    }
  }
  // 0x0021 announces 33 bytes, one more than a P-256 number can have. No s follows, so the refusal
  // has to come from the first length, before the stream runs out.
  std::string tooLong = std::string("\x00\x21", 2) + std::string(33, '\x01');
  rdr::MemInStream longIn(tooLong.data(), static_cast<int>(tooLong.size()));
  try {
    key.verify(&longIn, 1, "x", 256);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ("Invalid signature length", e.text);
  }
}

TEST(EcKey, otherCurvesRoundTripTheirPublicValues)
{
  for (int curve = 1; curve < 5; curve++) {
    crypto::EcKey key(curve), seen(curve);
    key.generate();
    std::string wire = unhex(publicValue(key));
    // Coordinate sizes in bytes by curve number; entry 0 is not used, since the loop starts at 1.
    // The public value has 4 fixed bytes, a length byte, a marker byte and two coordinates: for
    // curve 4 that is 4 + 1 + 1 + 132 = 138.
    int field[] = {0, 28, 32, 48, 66};
    EXPECT_EQ(static_cast<size_t>(4 + 1 + 2 * field[curve] + 1), wire.size());
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    EXPECT_TRUE(seen.readPublic(&in, nullptr));
    EXPECT_EQ(publicValue(key), publicValue(seen));
    rdr::MemOutStream sig;
    // A 384-bit hash is longer than the group order of the 28-byte and 32-byte curves. ECDSA then
    // uses only its leftmost bits, and signing and verifying must cut it in the same way.
    key.sign(&sig, 5, "hello", 384);
    std::string sigBytes = contents(sig);
    rdr::MemInStream sigIn(sigBytes.data(), static_cast<int>(sigBytes.size()));
    EXPECT_TRUE(seen.verify(&sigIn, 5, "hello", 384));
  }
}

}  // namespace
