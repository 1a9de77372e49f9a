// RSA private-key decryption through the key classes against the raw
// library call on the same key, and 2048-bit key generation against the
// library's own generator, measured in the same run. The ratios are printed
// at the end, from the medians of the repetitions: decryption by time per
// call, generation by time per key (81 keys each).

#include <benchmark/benchmark.h>
#include <mbedtls/rsa.h>

#include <cstdio>
#include <string>

#include "bench/MedianReporter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"

namespace {

const int keyRepetitions = 81;

// Keeps a copy of the key it is given.
class Keeper : public crypto::RsaKeyRequestCallback {
public:
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

// One 2048-bit key and a PKCS#1 v1.5 block of 48 bytes for it, made once.
struct Fixture {
  Fixture()
  {
    plat::Configuration::global().setParam("RsaModulusBits", "2048", 50);
    Keeper keeper;
    crypto::RsaPrivateKey generator;
    generator.generate(&keeper, false);
    key = keeper.key;
    crypto::RsaPublicKey pub;
    key.copyPublicKey(pub);
    rdr::MemOutStream out;
    std::string secret(48, 's');
    pub.encrypt(&out, static_cast<int>(secret.size()), secret.data());
    block.assign(reinterpret_cast<const char*>(out.data()), out.length());
  }
  crypto::RsaPrivateKey key;
  std::string block;
};

Fixture& fixture()
{
  static Fixture f;
  return f;
}

void decryptKeyClass(benchmark::State& state)
{
  Fixture& f = fixture();
  plat::MBuf<unsigned char> out;
  for (auto _ : state) {
    rdr::MemInStream in(f.block.data(), static_cast<int>(f.block.size()));
    if (!f.key.decrypt(&in, out, 48))
      state.SkipWithError("incomplete block");
    benchmark::DoNotOptimize(out.data);
  }
}

// The same block through the library call the key class makes, with the
// same random source for blinding.
void decryptRaw(benchmark::State& state)
{
  Fixture& f = fixture();
  mbedtls_rsa_context* ctx = &f.key.impl->ctx;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(f.block.data()) + 2;
  unsigned char out[512];
  for (auto _ : state) {
    size_t olen = 0;
    mbedtls_rsa_set_padding(ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    if (mbedtls_rsa_pkcs1_decrypt(ctx, crypto::randomCallback, nullptr, MBEDTLS_RSA_PRIVATE,
                                  &olen, data, out, sizeof(out)) != 0)
      state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out);
  }
}

void generateKeyClass(benchmark::State& state)
{
  plat::Configuration::global().setParam("RsaModulusBits", "2048", 50);
  for (auto _ : state) {
    crypto::RsaPrivateKey key;
    Keeper keeper;
    key.generate(&keeper, false);
    benchmark::DoNotOptimize(keeper.key.impl);
  }
}

void generateRaw(benchmark::State& state)
{
  for (auto _ : state) {
    mbedtls_rsa_context ctx;
    mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    if (mbedtls_rsa_gen_key(&ctx, crypto::randomCallback, nullptr, 2048, 65537) != 0)
      state.SkipWithError("generation failed");
    mbedtls_rsa_free(&ctx);
  }
}

BENCHMARK(decryptRaw)->UseRealTime();
BENCHMARK(decryptKeyClass)->UseRealTime();
BENCHMARK(generateRaw)->UseRealTime()->Iterations(1)->Repetitions(keyRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(generateKeyClass)->UseRealTime()->Iterations(1)->Repetitions(keyRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  MedianReporter::Figures ours, raw;
  if (reporter.median("decryptKeyClass", &ours) && reporter.median("decryptRaw", &raw))
    std::printf("RSA-2048 decryption, key class/raw (medians): %.3f (%.1f us key class, %.1f us "
                "raw)\n",
                ours.realTime / raw.realTime, ours.realTime * 1e6, raw.realTime * 1e6);
  if (reporter.median("generateKeyClass", &ours) && reporter.median("generateRaw", &raw))
    std::printf("RSA-2048 key generation, median of %d keys, ours/library: %.2f (%.0f ms ours, "
                "%.0f ms library)\n",
                keyRepetitions, ours.realTime / raw.realTime, ours.realTime * 1e3,
                raw.realTime * 1e3);
  return 0;
}
