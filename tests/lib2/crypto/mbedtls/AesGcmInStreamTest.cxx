#include "lib2/crypto/mbedtls/AesGcmInStream.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"

namespace {

const uint8_t iv[12] = {1, 2, 3};

plat::MBuf<unsigned char> key()
{
  plat::MBuf<unsigned char> k;
  k.assignConcat(16, "0123456789abcdef");
  return k;
}

// Shows how much of the message in progress has been decrypted.
class WatchedGcmInStream : public crypto::AesGcmInStream {
public:
  explicit WatchedGcmInStream(rdr::InStream* in) : AesGcmInStream(in) { setKey(key(), iv); }
  int decrypted() const { return received; }
  int ciphertext() const { return cipherReceived; }
};

std::string sealed(const std::string& plain)
{
  rdr::MemOutStream wire;
  crypto::AesGcmOutStream out(&wire);
  out.setKey(key(), iv);
  out.writeBytes(plain.data(), static_cast<int>(plain.size()));
  out.flush();
  return std::string(reinterpret_cast<const char*>(wire.data()), static_cast<size_t>(wire.length()));
}

// Whole blocks are decrypted as they arrive; a shorter tail waits for more
// data or for the end of the message, the only place the library takes one.
TEST(AesGcmInStream, decryptsWholeBlocksAsTheyArrive)
{
  struct Case {
    int length;
    int firstPiece;
    int decryptedAfterFirst;
  } cases[] = {{40, 17, 16}, {20, 5, 0}, {32, 16, 16}, {15, 14, 0}};
  for (const Case& c : cases) {
    std::string plain(static_cast<size_t>(c.length), 'p');
    std::string wire = sealed(plain);
    rdr::MemIoStream pipe;
    WatchedGcmInStream s(&pipe);
    pipe.writeBytes(wire.data(), 2 + c.firstPiece);
    EXPECT_FALSE(s.check(false, 1));
    EXPECT_EQ(c.firstPiece, s.ciphertext());
    EXPECT_EQ(c.decryptedAfterFirst, s.decrypted()) << "length " << c.length;
    pipe.writeBytes(wire.data() + 2 + c.firstPiece, c.length - c.firstPiece);
    EXPECT_FALSE(s.check(false, 1));
    EXPECT_EQ(c.length, s.decrypted()) << "the data is complete: all of it";
    pipe.writeBytes(wire.data() + 2 + c.length, 16);
    ASSERT_TRUE(s.check(false, c.length));
    EXPECT_EQ(plain, std::string(reinterpret_cast<const char*>(s.getPtr()), c.length));
  }
}

}  // namespace
