// The server's side of one RA2 handshake (RA2_128 and RA2_256: the key
// exchange and the login inside the EAX streams), against the sum of its
// primitives called straight through mbedTLS, in the same run: one RSA
// private decryption (the client's nonce), one public encryption (the
// server's nonce, to the client's key), the four hashes (two keys, the
// confirmation sent and the one checked), and the EAX work (both keys set
// up, the confirmation out and in, the requirement byte out and the
// credentials in). Both RSA keys are 2048 bits; the server's key is in
// memory, and both sides decrypt with a fresh copy of it, as every
// handshake gets one from the key store (mbedTLS then sets up its blinding
// values anew).
//
// The client's side runs in the same loop with the timing paused: its
// messages depend on the server's fresh nonce.
//
// The ratio of the medians is printed at the end, one line per type. On a
// busy machine --benchmark_enable_random_interleaving=true with a dozen
// repetitions keeps the two sides under the same load.

#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/cmac.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/MedianReporter.h"
#include "bench/Ra2Parties.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib2/crypto/mbedtls/RsaKeyImpl.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RandomStream.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SSecTypeRA2.h"
#include "libs/rfbsec/SecTypeRA2.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace {

using benchra2::Provider;
using benchra2::Verifier;
using benchra2::generate;

struct Keys {
  Keys()
  {
    generate(server, 2048);
    generate(client, 2048);
  }
  crypto::RsaPrivateKey server;
  crypto::RsaPrivateKey client;
};

Keys& keys()
{
  static Keys k;
  return k;
}

void put(rdr::OutStream* os, const char* data, int n)
{
  os->writeBytes(data, n);
  os->flush();
}

void handshake(benchmark::State& state, int type)
{
  Keys& k = keys();
  Provider serverKey(k.server), clientKey(k.client);
  Verifier verifier;
  rfb::SConnCallback cb;
  const char credentials[] = "\x05"
                             "alice"
                             "\x0a"
                             "wonderland";
  for (auto _ : state) {
    state.PauseTiming();
    rdr::MemIoStream c2s, s2c;
    auto server = std::make_unique<rfb::SConnection>(&cb);
    auto client = std::make_unique<rfb::SConnection>(&cb);
    server->is = &c2s;
    server->os = &s2c;
    client->is = &s2c;
    client->os = &c2s;
    auto peer = std::make_unique<rfbsec::SecTypeRA2>(type, client.get(), &clientKey, nullptr);
    state.ResumeTiming();

    // Message 1.
    auto ra2 = std::make_unique<rfbsec::SSecTypeRA2>(type, server.get(), &verifier, &serverKey,
                                                     nullptr);
    ra2->processMsg();
    state.PauseTiming();
    peer->processMsg();
    state.ResumeTiming();

    // Messages 2 and 3.
    ra2->processMsg();
    state.PauseTiming();
    peer->processMsg();
    state.ResumeTiming();

    // The client's confirmation; the requirement byte.
    ra2->processMsg();
    state.PauseTiming();
    peer->ais->readU8();
    put(peer->aos.get(), credentials, sizeof(credentials) - 1);
    state.ResumeTiming();

    // The login.
    bool done = ra2->processMsg();
    ra2.reset();

    state.PauseTiming();
    if (!done || !server->session)
      state.SkipWithError("handshake did not finish");
    peer.reset();
    server.reset();
    client.reset();
    state.ResumeTiming();
  }
}

// ---- The same work straight through mbedTLS

void sha(mbedtls_md_type_t md, const unsigned char* a, size_t aLen, const unsigned char* b,
         size_t bLen, unsigned char* out)
{
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  mbedtls_md_setup(&ctx, mbedtls_md_info_from_type(md), 0);
  mbedtls_md_starts(&ctx);
  mbedtls_md_update(&ctx, a, aLen);
  mbedtls_md_update(&ctx, b, bLen);
  mbedtls_md_finish(&ctx, out);
  mbedtls_md_free(&ctx);
}

// OMAC of [0 .. 0 tweak] || data.
void omac(const mbedtls_cipher_info_t* info, const unsigned char* key, int tweak,
          const unsigned char* data, size_t len, unsigned char* out)
{
  mbedtls_cipher_context_t ctx;
  mbedtls_cipher_init(&ctx);
  mbedtls_cipher_setup(&ctx, info);
  mbedtls_cipher_cmac_starts(&ctx, key, info->key_bitlen);
  unsigned char block[16] = {0};
  block[15] = static_cast<unsigned char>(tweak);
  mbedtls_cipher_cmac_update(&ctx, block, 16);
  mbedtls_cipher_cmac_update(&ctx, data, len);
  mbedtls_cipher_cmac_finish(&ctx, out);
  mbedtls_cipher_free(&ctx);
}

// One EAX message: the counter as nonce, the two length bytes as header.
void eax(const mbedtls_cipher_info_t* info, mbedtls_aes_context* aes, const unsigned char* key,
         uint64_t counter, const unsigned char* in, size_t len, unsigned char* out,
         unsigned char* tag)
{
  unsigned char nonce[16] = {0}, header[2] = {static_cast<unsigned char>(len >> 8),
                                               static_cast<unsigned char>(len)};
  std::memcpy(nonce, &counter, sizeof(counter));
  unsigned char n[16], h[16], c[16], stream[16];
  omac(info, key, 0, nonce, 16, n);
  omac(info, key, 1, header, 2, h);
  unsigned char ctr[16];
  std::memcpy(ctr, n, 16);
  size_t off = 0;
  mbedtls_aes_crypt_ctr(aes, len, &off, ctr, stream, in, out);
  omac(info, key, 2, out, len, c);
  for (int i = 0; i < 16; i++)
    tag[i] = static_cast<unsigned char>(n[i] ^ h[i] ^ c[i]);
}

void primitives(benchmark::State& state, int type)
{
  Keys& k = keys();
  int keyBytes = type >= 128 ? 32 : 16;
  mbedtls_md_type_t md = keyBytes == 32 ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_SHA1;
  int hashLen = keyBytes == 32 ? 32 : 20;
  const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(
      keyBytes == 32 ? MBEDTLS_CIPHER_AES_256_ECB : MBEDTLS_CIPHER_AES_128_ECB);
  mbedtls_rsa_context* serverCtx = &k.server.impl->ctx;
  mbedtls_rsa_context* clientCtx = &k.client.impl->ctx;
  mbedtls_rsa_set_padding(serverCtx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  mbedtls_rsa_set_padding(clientCtx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);

  // The client's nonce block and both keys' wire forms, made once.
  crypto::RandomStream setup;
  unsigned char clientNonce[32], clientBlock[256];
  setup.fill(clientNonce, keyBytes);
  mbedtls_rsa_pkcs1_encrypt(serverCtx, crypto::randomCallback, nullptr, MBEDTLS_RSA_PUBLIC,
                            keyBytes, clientNonce, clientBlock);
  unsigned char keyData[2][4 + 2 * 256];
  for (int i = 0; i < 2; i++) {
    mbedtls_rsa_context* ctx = i ? clientCtx : serverCtx;
    std::memcpy(keyData[i], "\0\0\x08\0", 4);
    mbedtls_mpi_write_binary(&ctx->N, keyData[i] + 4, 256);
    mbedtls_mpi_write_binary(&ctx->E, keyData[i] + 4 + 256, 256);
  }
  const unsigned char credentials[] = "\x05"
                                      "alice"
                                      "\x0a"
                                      "wonderland";

  for (auto _ : state) {
    crypto::RandomStream rs;
    bool ok = true;
    unsigned char serverNonce[32], block[256], remote[256];
    rs.fill(serverNonce, keyBytes);
    ok &= mbedtls_rsa_pkcs1_encrypt(clientCtx, crypto::randomCallback, &rs, MBEDTLS_RSA_PUBLIC,
                                    keyBytes, serverNonce, block) == 0;
    // The key as a key store hands it over: a context of its own, without
    // the blinding values that an earlier decryption would have left.
    mbedtls_rsa_context handed;
    mbedtls_rsa_init(&handed, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    ok &= mbedtls_rsa_copy(&handed, serverCtx) == 0;
    size_t remoteLen = 0;
    ok &= mbedtls_rsa_pkcs1_decrypt(&handed, crypto::randomCallback, &rs, MBEDTLS_RSA_PRIVATE,
                                    &remoteLen, clientBlock, remote, sizeof(remote)) == 0;
    mbedtls_rsa_free(&handed);

    unsigned char inKey[32], outKey[32], sent[32], expected[32];
    sha(md, serverNonce, keyBytes, remote, remoteLen, inKey);
    sha(md, remote, remoteLen, serverNonce, keyBytes, outKey);
    sha(md, keyData[0], sizeof(keyData[0]), keyData[1], sizeof(keyData[1]), sent);
    sha(md, keyData[1], sizeof(keyData[1]), keyData[0], sizeof(keyData[0]), expected);

    mbedtls_aes_context in, out;
    mbedtls_aes_init(&in);
    mbedtls_aes_init(&out);
    ok &= mbedtls_aes_setkey_enc(&in, inKey, keyBytes * 8) == 0;
    ok &= mbedtls_aes_setkey_enc(&out, outKey, keyBytes * 8) == 0;
    unsigned char buf[64], tag[16];
    eax(info, &out, outKey, 0, sent, hashLen, buf, tag);
    eax(info, &in, inKey, 0, expected, hashLen, buf, tag);
    ok &= plat::memEqualConstTime(buf, buf, hashLen);
    unsigned char requirement = 1;
    eax(info, &out, outKey, 1, &requirement, 1, buf, tag);
    eax(info, &in, inKey, 1, credentials, sizeof(credentials) - 1, buf, tag);
    mbedtls_aes_free(&in);
    mbedtls_aes_free(&out);
    if (!ok)
      state.SkipWithError("a primitive failed");
    benchmark::DoNotOptimize(buf);
    mbedtls_platform_zeroize(inKey, sizeof(inKey));
    mbedtls_platform_zeroize(outKey, sizeof(outKey));
  }
}

const struct {
  const char* name;
  int type;
} types[] = {{"RA2_128", 5}, {"RA2_256", 129}};

}  // namespace

int main(int argc, char** argv)
{
  for (const auto& t : types) {
    int type = t.type;
    benchmark::RegisterBenchmark((std::string("handshake_") + t.name).c_str(),
                                 [type](benchmark::State& st) { handshake(st, type); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("primitives_") + t.name).c_str(),
                                 [type](benchmark::State& st) { primitives(st, type); })
        ->Unit(benchmark::kMicrosecond);
  }
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  for (const auto& t : types) {
    MedianReporter::Figures ours, raw;
    if (!reporter.median(std::string("handshake_") + t.name, &ours) ||
        !reporter.median(std::string("primitives_") + t.name, &raw))
      continue;
    std::printf("handshake/primitives %s (medians of CPU time): %.2f (%.0f us against %.0f us)\n",
                t.name, ours.cpuTime / raw.cpuTime, ours.cpuTime * 1e6, raw.cpuTime * 1e6);
  }
  return 0;
}
