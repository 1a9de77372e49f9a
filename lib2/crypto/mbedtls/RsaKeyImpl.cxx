/*
 * Encrypts and decrypts with one RSA context, and generates key pairs either at a stretch or in
 * short slices on a timer. Generation runs from startGeneration through generateStep to findPrime,
 * and its progress lives in the context: a P that is not zero has been found and is kept between
 * steps. At the end the waiting key's generateCb is taken and called once. keyGenerated accepts a
 * finished key in serialized form instead, or starts the timer steps when told that there is none.
 */
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"

#include <mbedtls/md.h>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaException.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"

namespace crypto {

plat::LogWriter rsaKeyLog("RsaKey");

namespace {

// One step's share of the clock: 10 ms in 100-nanosecond ticks.
const plat::Time stepBudget = 100000;
// A time-sliced generation works on one timer tick in this many.
const int stepCadence = 20;
// Miller-Rabin bases per candidate: the 40 of the library's plain primality
// test, whose result the generation is specified by (an error probability
// below 2^-80 whatever the candidate).
const int primeRounds = 40;

// The library's text for a failed big-number call, for the fatal checks.
const char* errorText(int ret, MbedTlsException& holder)
{
  holder = MbedTlsException("", ret);
  return holder.text;
}

}  // namespace

RsaKey::RsaKeyImpl::RsaKeyImpl()
    : genBits(0), countdown(0), generating(nullptr), timer{0, 0, this, nullptr}
{
  mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  clearPadding();
}

RsaKey::RsaKeyImpl::~RsaKeyImpl()
{
  // Stopped first, so that no tick finds a freed context.
  timer.stop();
  mbedtls_rsa_free(&ctx);
}

void RsaKey::RsaKeyImpl::resetContext()
{
  mbedtls_rsa_free(&ctx);
  mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  clearPadding();
}

void RsaKey::RsaKeyImpl::encrypt(bool usePublic, int scheme, int hashId, int len,
                                 const char* data, plat::MBuf<unsigned char>& out)
{
  out.resize(static_cast<int>(ctx.len));
  int r;
  {
    RandomStream rs;
    setPadding(scheme, hashId);
    r = mbedtls_rsa_pkcs1_encrypt(&ctx, randomCallback, &rs,
                                  usePublic ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE,
                                  static_cast<size_t>(len),
                                  reinterpret_cast<const unsigned char*>(data), out.data);
    // Cleared before the result is looked at, so the padding choice does not outlast a failed
    // call.
    clearPadding();
  }
  if (r != 0)
    throw RsaException(1, "RSA encrypt error: %s", MbedTlsException("", r).text);
}

// data must hold ctx.len bytes, which is what the library reads. out starts at that size because
// the plaintext cannot be longer, and is cut to the real length at the end.
void RsaKey::RsaKeyImpl::decrypt(bool usePublic, int scheme, int hashId, const uint8_t* data,
                                 plat::MBuf<unsigned char>& out)
{
  out.resize(static_cast<int>(ctx.len));
  size_t olen = 0;
  setPadding(scheme, hashId);
  // Blinding draws through a stream of its own for each request.
  int r = mbedtls_rsa_pkcs1_decrypt(&ctx, randomCallback, nullptr,
                                    usePublic ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE, &olen,
                                    data, out.data, static_cast<size_t>(out.length));
  clearPadding();
  if (r != 0)
    throw MbedTlsException("", r);
  out.resize(static_cast<int>(olen));
}

// key->generateCb must be set beforehand, as the last step calls it; without async that happens
// before this method returns.
void RsaKey::RsaKeyImpl::startGeneration(int bits, int exponent, RsaPrivateKey* key, bool async)
{
  resetContext();
  genBits = bits;
  int ret = mbedtls_mpi_lset(&ctx.E, exponent);
  PLAT_ASSERT(!ret);
  generating = key;
  if (async) {
    // 1 makes the first tick work; after that timeout lets 19 ticks pass and works on the 20th.
    countdown = 1;
    timer.start(0);
  } else {
    while (!generateStep()) {
    }
  }
}

bool RsaKey::RsaKeyImpl::timeout(plat::Timer*)
{
  if (--countdown > 0)
    return true;
  countdown = stepCadence;
  // A finished step may have destroyed this object: nothing is touched
  // after it.
  return !generateStep();
}

bool RsaKey::RsaKeyImpl::findPrime(mbedtls_mpi* x, unsigned nbits, RandomStream* rs,
                                   plat::Time deadline)
{
  int ret = mbedtls_mpi_fill_random(x, (nbits + 7) / 8, randomCallback, rs);
  // Whole bytes can be too many bits: for nbits = 513, 65 bytes give up to 520, and a 520-bit
  // value is shifted by 8 to 512. Setting bit 512 then makes the length exactly 513, and bit 0
  // makes the number odd.
  size_t have = mbedtls_mpi_bitlen(x);
  if (ret == 0 && have > nbits)
    ret = mbedtls_mpi_shift_r(x, have - nbits + 1);
  if (ret == 0)
    ret = mbedtls_mpi_set_bit(x, nbits - 1, 1);
  if (ret == 0)
    ret = mbedtls_mpi_set_bit(x, 0, 1);
  MbedTlsException holder("", 0);
  PLAT_ASSERT_MSG(!ret, "prime generation failed: %s", errorText(ret, holder));
  // Reading the clock costs less than a test, but not nothing: every fifth
  // rejected candidate goes on without looking.
  for (int rejected = 0;;) {
    ret = mbedtls_mpi_is_prime_ext(x, primeRounds, randomCallback, rs);
    if (ret == 0)
      return true;
    PLAT_ASSERT_MSG(ret == MBEDTLS_ERR_MPI_NOT_ACCEPTABLE, "prime generation failed: %s",
                    errorText(ret, holder));
    rejected++;
    // The clock is read only after a test, so even a step that is already late tries one
    // candidate.
    if (rejected % 5 != 0 && plat::timeMonotonic() >= deadline) {
      // Zero tells generateStep that this prime is still missing; the next call starts from a new
      // random number.
      mbedtls_mpi_lset(x, 0);
      return false;
    }
    ret = mbedtls_mpi_add_int(x, x, 2);
    PLAT_ASSERT_MSG(!ret, "prime generation failed: %s", errorText(ret, holder));
  }
}

bool RsaKey::RsaKeyImpl::generateStep()
{
  plat::Time deadline = plat::timeMonotonic() + stepBudget;
  bool done = false;
  int ret = 0;
  mbedtls_mpi h, g, p1, q1;
  mbedtls_mpi_init(&h);
  mbedtls_mpi_init(&g);
  mbedtls_mpi_init(&p1);
  mbedtls_mpi_init(&q1);
  {
    RandomStream rs;
    do {
      // For 2049 bits P gets 1025 and Q 1024. If time runs out, break leads to the common release
      // below and done stays false.
      if (mbedtls_mpi_cmp_int(&ctx.P, 0) == 0 &&
          !findPrime(&ctx.P, static_cast<unsigned>((genBits + 1) / 2), &rs, deadline))
        break;
      bool haveQ = false;
      while (ret == 0) {
        if (!findPrime(&ctx.Q, static_cast<unsigned>(genBits / 2), &rs, deadline))
          break;
        // Equal primes or a modulus of the wrong length leave g at 0 and
        // ask for another Q.
        ret = mbedtls_mpi_lset(&g, 0);
        int cmp = mbedtls_mpi_cmp_mpi(&ctx.P, &ctx.Q);
        // The larger prime goes to P, so a rejected pair keeps its larger member and replaces the
        // other.
        if (cmp < 0)
          mbedtls_mpi_swap(&ctx.P, &ctx.Q);
        if (ret == 0 && cmp != 0) {
          ret = mbedtls_mpi_mul_mpi(&ctx.N, &ctx.P, &ctx.Q);
          // Two primes of the right size can fall a bit short: of 5-bit primes, 17 * 19 = 323 has
          // 9 bits, 29 * 31 = 899 has 10.
          if (ret == 0 && mbedtls_mpi_bitlen(&ctx.N) == static_cast<size_t>(genBits)) {
            ret = mbedtls_mpi_sub_int(&p1, &ctx.P, 1);
            if (ret == 0)
              ret = mbedtls_mpi_sub_int(&q1, &ctx.Q, 1);
            if (ret == 0)
              ret = mbedtls_mpi_mul_mpi(&h, &p1, &q1);
            if (ret == 0)
              ret = mbedtls_mpi_gcd(&g, &ctx.E, &h);
          }
        }
        // E has an inverse modulo h = (P - 1)(Q - 1) only when their gcd is 1, and D is that
        // inverse.
        if (ret == 0 && mbedtls_mpi_cmp_int(&g, 1) == 0) {
          haveQ = true;
          break;
        }
      }
      if (!haveQ || ret != 0)
        break;
      ret = mbedtls_mpi_inv_mod(&ctx.D, &ctx.E, &h);
      if (ret == 0)
        ret = mbedtls_mpi_mod_mpi(&ctx.DP, &ctx.D, &p1);
      if (ret == 0)
        ret = mbedtls_mpi_mod_mpi(&ctx.DQ, &ctx.D, &q1);
      if (ret == 0)
        ret = mbedtls_mpi_inv_mod(&ctx.QP, &ctx.Q, &ctx.P);
      ctx.len = static_cast<size_t>((genBits + 7) / 8);
      done = ret == 0;
    } while (false);
  }
  mbedtls_mpi_free(&h);
  mbedtls_mpi_free(&g);
  mbedtls_mpi_free(&p1);
  mbedtls_mpi_free(&q1);
  MbedTlsException holder("", 0);
  PLAT_ASSERT_MSG(!ret, "key generation failed: %s", errorText(ret, holder));
  if (!done)
    return false;

  // The generation state is cleared before keyReady, which may destroy the key and this object
  // with it.
  genBits = 0;
  RsaPrivateKey* key = generating;
  generating = nullptr;
  RsaKeyRequestCallback* cb = key->generateCb;
  key->generateCb = nullptr;
  cb->keyReady(*key);
  return true;
}

void RsaKey::RsaKeyImpl::keyGenerated(bool ok, RsaPrivateKeyGenerator::Bytes key)
{
  if (!ok) {
    // generating is still set, so the timer steps work for the same key.
    countdown = 1;
    timer.start(0);
    return;
  }
  RsaPrivateKey* target = generating;
  generating = nullptr;
  try {
    rdr::MemInStream in(key.bytes, key.length);
    target->readPrivate(&in);
  } catch (plat::Exception& e) {
    PLAT_ASSERT_MSG(false, "%s", e.text);
  }
  RsaKeyRequestCallback* cb = target->generateCb;
  target->generateCb = nullptr;
  cb->keyReady(*target);
}

}  // namespace crypto
