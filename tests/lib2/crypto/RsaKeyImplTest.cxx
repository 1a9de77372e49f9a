// Key generation, synchronous and time-sliced.

#include "lib2/crypto/mbedtls/RsaKeyImpl.h"

#include <gtest/gtest.h>
#include <mbedtls/rsa.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/Time.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "tests/lib2/crypto/support/KeyStoreFixtures.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/SyscallFilter.h"

namespace {

using cryptotest::ModulusBits;

// Keeps the private form of every key it is given and checks it as the
// library would.
class Receiver : public crypto::RsaKeyRequestCallback {
public:
  void keyReady(crypto::RsaPrivateKey& key) override
  {
    calls++;
    const mbedtls_rsa_context& c = key.impl->ctx;
    checkResult = mbedtls_rsa_check_privkey(&c);
    bits = key.bits();
    pBits = static_cast<int>(mbedtls_mpi_bitlen(&c.P));
    qBits = static_cast<int>(mbedtls_mpi_bitlen(&c.Q));
    pLarger = mbedtls_mpi_cmp_mpi(&c.P, &c.Q) > 0;
    e65537 = mbedtls_mpi_cmp_int(&c.E, 65537) == 0;
    rdr::MemOutStream out;
    key.writePrivate(&out);
    form.assign(reinterpret_cast<const char*>(out.data()), out.length());
  }

  int calls = 0;
  int checkResult = -1;
  int bits = 0, pBits = 0, qBits = 0;
  bool pLarger = false, e65537 = false;
  std::string form;
};

TEST(RsaKeyImplTest, SynchronousGenerationOfEvenAndOddSizes)
{
  for (int bits : {512, 513, 777, 1024, 1025}) {
    SCOPED_TRACE(bits);
    ModulusBits size(bits);
    crypto::RsaPrivateKey key;
    Receiver r;
    key.generate(&r, false);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.checkResult, 0);
    EXPECT_EQ(r.bits, bits);
    EXPECT_EQ(r.pBits, (bits + 1) / 2);
    EXPECT_EQ(r.qBits, bits / 2);
    EXPECT_TRUE(r.pLarger);
    EXPECT_TRUE(r.e65537);
    EXPECT_EQ(key.generateCb, nullptr);
    EXPECT_EQ(key.impl->genBits, 0);
    EXPECT_EQ(key.impl->generating, nullptr);
    // A second generation makes another key.
    Receiver r2;
    key.generate(&r2, false);
    EXPECT_EQ(r2.checkResult, 0);
    EXPECT_NE(r.form, r2.form);
  }
}

TEST(RsaKeyImplTest, ModulusBitsRange)
{
  plat::Configuration& global = plat::Configuration::global();
  EXPECT_EQ(crypto::rsaModulusBits.getInt(), 2048);
  global.setParam("RsaModulusBits", "511", 50);
  global.setParam("RsaModulusBits", "8193", 50);
  EXPECT_EQ(crypto::rsaModulusBits.getInt(), 2048);
  // The second name sets the same parameter.
  EXPECT_TRUE(global.setParam("RSA_Modulus_Bits", "8192", 50));
  EXPECT_EQ(crypto::rsaModulusBits.getInt(), 8192);
  crypto::rsaModulusBits.unset(50, false);
}

// Driven by the thread's real timer manager: a step on tick 1, 21, 41 ...,
// none on the ticks between, and the key handed over from the tick whose
// step finished it.
TEST(RsaKeyImplTest, TimeSlicedGeneration)
{
  for (int bits : {1024, 2049}) {
    SCOPED_TRACE(bits);
    ModulusBits size(bits);
    plat::TimerManager manager(false);
    crypto::RsaPrivateKey key;
    Receiver r;
    key.generate(&r, true);
    EXPECT_EQ(r.calls, 0);
    int ticks = 0;
    while (r.calls == 0 && ticks < 2000000) {
      int before = key.impl->countdown;
      manager.processTimers();
      ticks++;
      // Between steps the ticks only count down.
      if (r.calls == 0 && ticks % 20 != 1) {
        ASSERT_EQ(key.impl->countdown, before - 1) << "tick " << ticks;
      }
    }
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(ticks % 20, 1) << ticks;
    EXPECT_EQ(r.checkResult, 0);
    EXPECT_EQ(r.bits, bits);
    EXPECT_EQ(r.pBits, (bits + 1) / 2);
    EXPECT_EQ(manager.getNextTimeout(), -1);
  }
}

// The kernel's answer to getrandom in the child below: the same bytes every
// time, so that the generator's seed, and with it every candidate prime, is
// the same in every run. Of the seeds tried, this one makes the key in few
// steps and still cuts one off with P found.
const unsigned char seedBase = 26;
int seedRequests = 0;

long fixedRandomBytes(const long args[6])
{
  unsigned char* out = reinterpret_cast<unsigned char*>(args[0]);
  size_t n = static_cast<size_t>(args[1]);
  for (size_t i = 0; i < n; i++)
    out[i] = static_cast<unsigned char>(seedBase + i);
  seedRequests++;
  return static_cast<long>(n);
}

// A clock that moves 1 ms at every reading: a step tests as many candidates
// on a loaded machine as on a quiet one.
plat::Time clockReading = 0;

plat::Time clockOfReadings(plat::Time, bool*)
{
  return clockReading += plat::ticksPerMs;
}

// A step cut off in the search for Q keeps P; the next looks only for Q.
// The steps are the subject, not the randomness: a fixed seed and a clock
// that counts readings make the candidates and the steps the same in every
// run, a few of them rather than the thousands a 4096-bit key can take.
// The generator is seeded once per process, so the test runs in a fresh
// copy of the program, whatever ran before it in this one.
TEST(RsaKeyImplTest, StepsKeepTheFirstPrime)
{
  if (!testsupport::freshMode()) {
    int status = testsupport::runFresh("RsaKeyImplTest.StepsKeepTheFirstPrime", "steps");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  ASSERT_TRUE(testsupport::answerSystemCall(SYS_getrandom, fixedRandomBytes));
  {
    crypto::RandomStream seeded;
  }
  // A generator seeded earlier in the process would not ask again.
  ASSERT_EQ(seedRequests, 1) << "the generator was seeded before the test";
  plat::monotonicClockHook = clockOfReadings;
  ModulusBits size(4096);
  plat::TimerManager manager(false);
  crypto::RsaPrivateKey key;
  Receiver r;
  key.generate(&r, true);
  crypto::RsaKey::RsaKeyImpl* impl = key.impl;
  int steps = 0, stepsWithP = 0;
  while (r.calls == 0) {
    bool hadP = mbedtls_mpi_cmp_int(&impl->ctx.P, 0) != 0;
    bool done = impl->generateStep();
    steps++;
    if (done)
      break;
    bool hasP = mbedtls_mpi_cmp_int(&impl->ctx.P, 0) != 0;
    EXPECT_EQ(mbedtls_mpi_cmp_int(&impl->ctx.Q, 0), 0);
    if (hadP) {
      // Kept, or replaced by the larger Q of a rejected pair.
      EXPECT_TRUE(hasP);
      stepsWithP++;
    }
  }
  plat::monotonicClockHook = nullptr;
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.checkResult, 0);
  EXPECT_EQ(r.bits, 4096);
  EXPECT_GT(steps, 1);
  EXPECT_GT(stepsWithP, 0);
}

TEST(RsaKeyImplTest, DestroyingTheKeyEndsTheGeneration)
{
  ModulusBits size(4096);
  plat::TimerManager manager(false);
  Receiver r;
  std::unique_ptr<crypto::RsaPrivateKey> key(new crypto::RsaPrivateKey);
  key->generate(&r, true);
  manager.processTimers();
  EXPECT_EQ(manager.getNextTimeout(), 0);
  key.reset();
  EXPECT_EQ(manager.getNextTimeout(), -1);
  for (int i = 0; i < 100; i++)
    manager.processTimers();
  EXPECT_EQ(r.calls, 0);
}

TEST(RsaKeyImplTest, OneGenerationAtATime)
{
  ModulusBits size(2048);
  EXPECT_DEATH(
      {
        plat::TimerManager manager(false);
        crypto::RsaPrivateKey key;
        Receiver r;
        key.generate(&r, true);
        key.generate(&r, true);
      },
      "Assertion '!generateCb && cb' failed");
  EXPECT_DEATH(
      {
        crypto::RsaPrivateKey key;
        key.generate(nullptr, false);
      },
      "Assertion '!generateCb && cb' failed");
}

}  // namespace
