// The library side of an RSA key: the mbedTLS context, the raw operations
// that every public and private operation goes through, and key generation,
// synchronous or in time slices on the calling thread's timers.

#ifndef LIB2_CRYPTO_MBEDTLS_RSAKEYIMPL_H
#define LIB2_CRYPTO_MBEDTLS_RSAKEYIMPL_H

#include <mbedtls/rsa.h>

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"
#include "lib2/crypto/mbedtls/RsaKey.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGenerator.h"

namespace crypto {

class RandomStream;
class RsaPrivateKey;

class RsaKey::RsaKeyImpl : public plat::Timer::Callback, public RsaPrivateKeyGenerator::Callback {
public:
  // No padding scheme and no hash: each operation sets what it needs just
  // before its library call and resets both right after.
  static const int noPadding = -1;

  RsaKeyImpl();
  // Frees (and zeroes) the numbers; stops a time-sliced generation without
  // telling anyone.
  ~RsaKeyImpl() override;

  // Frees and re-initialises the context.
  void resetContext();

  // out gets the key's byte length. scheme: MBEDTLS_RSA_PKCS_V15 or _V21;
  // hashId an mbedtls_md_type_t. "RSA encrypt error: %s" on failure.
  void encrypt(bool usePublic, int scheme, int hashId, int len, const char* data,
               plat::MBuf<unsigned char>& out);
  // data is one block of the key's byte length; out is cut to the result.
  // Failures throw MbedTlsException with the library's code.
  void decrypt(bool usePublic, int scheme, int hashId, const uint8_t* data,
               plat::MBuf<unsigned char>& out);

  void startGeneration(int bits, int exponent, RsaPrivateKey* key, bool async);
  // Runs a step on the first tick and then on every 20th; false once the
  // key is finished.
  bool timeout(plat::Timer* timer) override;
  // One step of about 10 ms; true when the key is finished and handed over
  // (after which this object may no longer exist).
  bool generateStep();
  // A prime of exactly nbits bits into x; false, with x zero, when the
  // deadline passed first.
  bool findPrime(mbedtls_mpi* x, unsigned nbits, RandomStream* rs, plat::Time deadline);
  void keyGenerated(bool ok, RsaPrivateKeyGenerator::Bytes key) override;

  void setPadding(int scheme, int hashId) { mbedtls_rsa_set_padding(&ctx, scheme, hashId); }
  void clearPadding() { mbedtls_rsa_set_padding(&ctx, noPadding, noPadding); }

  mbedtls_rsa_context ctx;
  int genBits;
  int countdown;
  RsaPrivateKey* generating;
  plat::Timer timer;
};

// Serves the key classes and their generation.
extern plat::LogWriter rsaKeyLog;

}  // namespace crypto

#endif
