// The generator seeded with known bytes, in a private /dev (needs root).

#include "lib2/crypto/standalone/RandomStream.h"

#include <gtest/gtest.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <sys/syscall.h>

#include <cerrno>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/lib2/crypto/support/ErrorText.h"
#include "tests/lib2/crypto/support/Vectors.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SyscallFilter.h"

namespace {

using cryptotest::hex;

// 16-byte blocks of the library's own HMAC_DRBG (SHA-256) instantiated with
// the seed as its entropy input and nothing else.
class ReferenceDrbg {
public:
  explicit ReferenceDrbg(const std::string& seed)
  {
    mbedtls_hmac_drbg_init(&ctx);
    int r = mbedtls_hmac_drbg_seed_buf(&ctx, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                                       reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size());
    EXPECT_EQ(r, 0);
  }
  ~ReferenceDrbg() { mbedtls_hmac_drbg_free(&ctx); }

  std::string block()
  {
    unsigned char out[16];
    EXPECT_EQ(mbedtls_hmac_drbg_random_with_add(&ctx, out, sizeof(out), nullptr, 0), 0);
    return hex(out, sizeof(out));
  }

  mbedtls_hmac_drbg_context ctx;
};

// In a child whose kernel random source is a file of fixed bytes (getrandom
// refused as by an old kernel, "/dev/urandom" a plain file on a private
// /dev), so that the generator's whole output is determined.
TEST(RandomStreamSystemTest, OutputIsHmacDrbgOfTheSeed)
{
  std::string seed;
  for (int i = 0; i < 32; i++)
    seed.push_back(static_cast<char>(0xa0 + i));

  std::string got = testsupport::inChild([&seed] {
    if (!testsupport::enterPrivateMountNamespace() || !testsupport::mountTmpfs("/dev"))
      return std::string("no private mounts");
    if (!testsupport::failSystemCall(SYS_getrandom, ENOSYS))
      return std::string("no seccomp");
    std::string out;
    // Without a source the first stream fails, holds no lock, and leaves the
    // generator to be seeded by the next one.
    out += cryptotest::errorOf([] { crypto::RandomStream rs; }) + "\n";
    testsupport::writeFile("/dev/urandom", seed);
    unsigned char buf[40];
    {
      crypto::RandomStream rs;
      out += std::to_string(rs.pos()) + " ";
      rs.fill(buf, sizeof(buf));
      out += hex(buf, sizeof(buf)) + " " + std::to_string(rs.pos()) + "\n";
    }
    {
      crypto::RandomStream unread;
    }
    {
      crypto::RandomStream rs;
      out += hex(rs.readBytes(buf, 16), 16) + "\n";
      out += cryptotest::errorOf([&rs, &buf] { rs.readBytes(buf, 17); }) + "\n";
      out += cryptotest::errorOf([&rs] { rs.check(true, 17); }) + "\n";
      out += hex(std::string(1, static_cast<char>(rs.readU8()))) + "\n";
      {
        // The lock is recursive: a holder may draw through a second stream.
        crypto::RandomStream inner;
        out += hex(inner.readBytes(buf, 16), 16) + "\n";
      }
      out += cryptotest::errorOf([&rs] { rs.rewind(); }) + "\n";
    }
    return out;
  });
  if (got == "no private mounts" || got == "no seccomp")
    FAIL() << got << ": the test needs root for its private /dev";

  ReferenceDrbg ref(seed);
  std::string b1 = ref.block(), b2 = ref.block(), b3 = ref.block();
  ref.block();  // the stream that was never read
  std::string b5 = ref.block(), b6 = ref.block(), b7 = ref.block();
  EXPECT_EQ(got, "Random initialisation failed: /dev/random not supported\n"
                 "0 " + b1 + b2 + b3.substr(0, 16) + " 0\n" +
                 b5 + "\n"
                 "item size too large\n"
                 "item size too large\n" +
                 b6.substr(0, 2) + "\n" +
                 b7 + "\n"
                 "Attempt to rewind a non-rewindable stream\n");
}

}  // namespace
