/*
 * Builds the tagged streams for each kind under test and asks the Python reference to seal or open
 * the same data. A StreamKind drives both sides: makeIn and makeOut choose the stream class by its
 * name, and the request builder writes its name and digest bits into the JSON. Keys, counters and
 * messages are raw byte strings here and travel to and from the reference as hexadecimal text.
 */
#include "tests/lib2/crypto/support/Streams.h"

#include "lib1/plat/MBuf.h"
#include "lib2/crypto/HmacShaInStream.h"
#include "lib2/crypto/HmacShaOutStream.h"
#include "lib2/crypto/mbedtls/AesGcmInStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"
#include "tests/lib2/crypto/support/Reference.h"

namespace cryptotest {

namespace {

plat::MBuf<unsigned char> mbuf(const std::string& s)
{
  plat::MBuf<unsigned char> b;
  b.assignConcat(static_cast<int>(s.size()), s.data());
  return b;
}

const uint8_t* bytes(const std::string& s)
{
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string request(const char* op, const StreamKind& kind, const std::string& key,
                    const std::string& counter)
{
  // The JSON object is left open after "bits", so that the caller can append the member its
  // operation needs and then the closing brace.
  return std::string("{\"op\": \"") + op + "\", \"kind\": \"" + kind.name + "\", \"key\": \"" +
         hex(key) + "\", \"counter\": \"" + hex(counter) +
         "\", \"bits\": " + std::to_string(kind.bits);
}

}  // namespace

// Zero bits mark the two AES modes, which have no digest to choose. The HMAC key lengths equal the
// block size of the hash: 64 bytes up to SHA-256, 128 bytes for SHA-384 and SHA-512.
const std::vector<StreamKind> streamKinds = {
    {"eax", 16, 0, "AES authentication failure"},   {"eax", 32, 0, "AES authentication failure"},
    {"gcm", 16, 0, "AES authentication failure"},   {"gcm", 32, 0, "AES authentication failure"},
    {"hmac", 64, 160, "HMAC authentication failure"}, {"hmac", 64, 224, "HMAC authentication failure"},
    {"hmac", 64, 256, "HMAC authentication failure"}, {"hmac", 128, 384, "HMAC authentication failure"},
    {"hmac", 128, 512, "HMAC authentication failure"},
};

int StreamKind::counterLen() const
{
  return std::string(name) == "gcm" ? 12 : 16;
}

int StreamKind::tagLen() const
{
  // An HMAC tag is the whole digest, so 160 bits give 20 bytes; the AES modes have a 16-byte tag.
  return bits ? bits / 8 : 16;
}

std::string StreamKind::helperName() const
{
  return bits ? std::string(name) + std::to_string(bits) : std::string(name);
}

std::string StreamKind::testName() const
{
  return helperName() + "_key" + std::to_string(keyLen);
}

void PrintTo(const StreamKind& kind, std::ostream* out)
{
  *out << kind.testName();
}

std::string randomBytes(std::mt19937& rng, size_t n)
{
  std::string s(n, '\0');
  // Each byte keeps the low eight bits of one draw, so a generator with the same seed repeats the
  // same bytes.
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

std::unique_ptr<crypto::TaggedInStream> makeIn(const StreamKind& kind, rdr::InStream* in,
                                               const std::string& key,
                                               const std::string& counter)
{
  std::string k(kind.name);
  if (k == "eax") {
    auto s = std::make_unique<crypto::AesEaxInStream>(in, plat::MBuf<unsigned char>());
    if (!key.empty())
      s->setKey(mbuf(key), mbuf(counter));
    return s;
  }
  // EAX takes the counter as a sized buffer, but GCM and HMAC take a bare pointer without a
  // length. The counter string must therefore already hold as many bytes as the stream reads;
  // counterLen() gives 12 for GCM and 16 for the others.
  if (k == "gcm") {
    auto s = std::make_unique<crypto::AesGcmInStream>(in);
    if (!key.empty())
      s->setKey(mbuf(key), bytes(counter));
    return s;
  }
  // Every name other than "eax" and "gcm" ends up here, with the digest chosen by bits.
  auto s = std::make_unique<crypto::HmacShaInStream>(in, kind.bits);
  if (!key.empty())
    s->setKey(mbuf(key), bytes(counter));
  return s;
}

std::unique_ptr<crypto::TaggedOutStream> makeOut(const StreamKind& kind, rdr::OutStream* out,
                                                 const std::string& key,
                                                 const std::string& counter)
{
  std::string k(kind.name);
  if (k == "eax") {
    auto s = std::make_unique<crypto::AesEaxOutStream>(out, plat::MBuf<unsigned char>());
    if (!key.empty())
      s->setKey(mbuf(key), mbuf(counter));
    return s;
  }
  if (k == "gcm") {
    auto s = std::make_unique<crypto::AesGcmOutStream>(out);
    if (!key.empty())
      s->setKey(mbuf(key), bytes(counter));
    return s;
  }
  auto s = std::make_unique<crypto::HmacShaOutStream>(out, kind.bits);
  if (!key.empty())
    s->setKey(mbuf(key), bytes(counter));
  return s;
}

std::string referenceSeal(const StreamKind& kind, const std::string& key,
                          const std::string& counter, const std::vector<std::string>& messages)
{
  std::string answer =
      reference(request("seal", kind, key, counter) + ", \"messages\": " + hexList(messages) + "}");
  return unhex(field(answer, "wire"));
}

std::string referenceOpen(const StreamKind& kind, const std::string& key,
                          const std::string& counter, const std::string& wire)
{
  std::string answer =
      reference(request("open", kind, key, counter) + ", \"wire\": \"" + hex(wire) + "\"}");
  // The error is looked up first because a refused wire has no plaintext to decode.
  std::string error = field(answer, "error");
  if (error != "<absent>")
    return "<error: " + error + ">";
  return unhex(field(answer, "plain"));
}

}  // namespace cryptotest
