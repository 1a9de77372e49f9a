/*
 * Connects a keyed server cipher core to memory streams, and makes and opens records through
 * mbedTLS so that tests can compare the two sides. send and takeOutput work on the raw memory
 * streams, which is the peer's end, while read and write use whatever streams conn holds at that
 * moment, so a layer put on the connection takes part. The record functions keep no state: the
 * caller passes the key with the IV or counter, and can step the latter with plus.
 */
#include "tests/libs/rfbsec/support/RecordFixtures.h"

#include <gtest/gtest.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>

#include <vector>

#include "lib1/plat/MBuf.h"

namespace ra4test {

RecordPipe::RecordPipe(int suite) : core(suite, true, &owner), conn(nullptr)
{
  conn.is = &in;
  conn.os = &out;
  std::string premaster(66, '\x5a');
  core.establish(static_cast<int>(premaster.size()),
                 reinterpret_cast<const unsigned char*>(premaster.data()), 0, nullptr);
}

std::string RecordPipe::material(int length, bool incoming) const
{
  plat::MBuf<unsigned char> m;
  core.getKeyingMaterial(m, length, incoming);
  return std::string(reinterpret_cast<char*>(m.data), m.length);
}

std::string RecordPipe::takeOutput()
{
  std::string s(reinterpret_cast<const char*>(out.data()), out.length());
  out.clear();
  return s;
}

void RecordPipe::send(const std::string& bytes)
{
  in.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  in.flush();
}

void RecordPipe::write(const std::string& text)
{
  conn.os->writeBytes(text.data(), static_cast<int>(text.size()));
  conn.os->flush();
}

std::string RecordPipe::read(int n)
{
  std::string s(n, '\0');
  // readBytes may return a pointer to bytes held elsewhere instead of filling s, so the pointer
  // decides whether a copy is needed.
  const uint8_t* p = conn.is->readBytes(&s[0], n);
  if (p != reinterpret_cast<uint8_t*>(&s[0]))
    s.assign(reinterpret_cast<const char*>(p), n);
  return s;
}

namespace {

const unsigned char* bytes(const std::string& s)
{
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string lengthOf(size_t n)
{
  // Big-endian in two bytes: 300 gives 01 2c. Sizes must stay below 65536 to fit.
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

}  // namespace

std::string gcmSeal(const std::string& key, const std::string& iv, const std::string& plain)
{
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  EXPECT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, bytes(key),
                               static_cast<unsigned>(key.size() * 8)),
            0);
  // The length travels in the clear but is covered by the tag, so a changed length makes the
  // record fail to open.
  std::string aad = lengthOf(plain.size());
  std::string cipher(plain.size(), '\0');
  unsigned char tag[16];
  EXPECT_EQ(mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), bytes(iv),
                                      iv.size(), bytes(aad), 2, bytes(plain),
                                      reinterpret_cast<unsigned char*>(&cipher[0]), 16, tag),
            0);
  mbedtls_gcm_free(&gcm);
  return aad + cipher + std::string(reinterpret_cast<char*>(tag), 16);
}

std::string gcmOpen(const std::string& key, const std::string& iv, const std::string& record)
{
  // Two length bytes and a 16-byte tag are the least a record can hold; this check must come
  // before the length is read.
  if (record.size() < 18) {
    ADD_FAILURE() << "record of " << record.size() << " bytes";
    return "";
  }
  size_t n = (static_cast<unsigned char>(record[0]) << 8) | static_cast<unsigned char>(record[1]);
  EXPECT_EQ(record.size(), n + 18);
  if (record.size() != n + 18)
    return "";
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  EXPECT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, bytes(key),
                               static_cast<unsigned>(key.size() * 8)),
            0);
  std::string plain(n, '\0');
  int r = mbedtls_gcm_auth_decrypt(&gcm, n, bytes(iv), iv.size(), bytes(record), 2,
                                   bytes(record) + 2 + n, 16, bytes(record) + 2,
                                   reinterpret_cast<unsigned char*>(&plain[0]));
  mbedtls_gcm_free(&gcm);
  EXPECT_EQ(r, 0) << "record does not open";
  // A record with no plaintext also gives "", so the recorded test failure is what tells the two
  // apart.
  return r == 0 ? plain : "";
}

std::string hmacSha1Tag(const std::string& key, const std::string& counter,
                        const std::string& data)
{
  // The length covers data alone: for 5 bytes of data the input is the counter, then 00 05, then
  // the data.
  std::string msg = counter + lengthOf(data.size()) + data;
  unsigned char tag[20];
  EXPECT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), bytes(key), key.size(),
                            bytes(msg), msg.size(), tag),
            0);
  return std::string(reinterpret_cast<char*>(tag), 20);
}

std::string plus(const std::string& littleEndian, int n)
{
  std::string v = littleEndian;
  for (int k = 0; k < n; k++) {
    // The carry moves on only when a byte wraps to zero: ff 00 plus 1 becomes 00 01, and ff ff
    // wraps to 00 00.
    for (char& c : v) {
      c = static_cast<char>(static_cast<unsigned char>(c) + 1);
      if (c != 0)
        break;
    }
  }
  return v;
}

}  // namespace ra4test
