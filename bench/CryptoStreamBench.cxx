// Throughput of the authenticated message streams against mbedTLS doing the
// same cryptography on the same bytes, measured in the same run.
//
// Every iteration seals (or opens) one message of 8192 bytes, the largest
// the system sends. The AES-EAX stream is compared with mbedTLS's own CTR
// mode plus CMAC over the message, the AES-GCM stream with one-shot
// mbedTLS GCM. The reading side includes the framing: the stream takes each
// message from a memory stream and hands on its plaintext. The ratios of the
// medians are printed at the end.

#include <benchmark/benchmark.h>

#include <mbedtls/aes.h>
#include <mbedtls/cipher.h>
#include <mbedtls/cmac.h>
#include <mbedtls/gcm.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/MedianReporter.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/NullOutStream.h"
#include "lib2/crypto/mbedtls/AesGcmInStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"
#include "lib2/crypto/standalone/AesEaxInStream.h"
#include "lib2/crypto/standalone/AesEaxOutStream.h"

namespace {

const int messageSize = 8192;
// Messages per prepared wire for the reading benchmarks.
const int wireMessages = 256;
const uint8_t keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t iv[12] = {};

plat::MBuf<unsigned char> key()
{
  plat::MBuf<unsigned char> k;
  k.assignConcat(16, keyBytes);
  return k;
}

std::vector<uint8_t> plaintext()
{
  std::vector<uint8_t> v(messageSize);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void setBytes(benchmark::State& state)
{
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * messageSize);
}

void eaxStreamWrite(benchmark::State& state)
{
  std::vector<uint8_t> msg = plaintext();
  rdr::NullOutStream sink;
  crypto::AesEaxOutStream out(&sink, key(), messageSize);
  for (auto _ : state) {
    out.writeBytes(msg.data(), messageSize);
    out.flush();
  }
  setBytes(state);
}

void rawCtrCmac(benchmark::State& state)
{
  std::vector<uint8_t> msg = plaintext();
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, keyBytes, 128);
  mbedtls_cipher_context_t cmac;
  mbedtls_cipher_init(&cmac);
  mbedtls_cipher_setup(&cmac, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB));
  mbedtls_cipher_cmac_starts(&cmac, keyBytes, 128);
  uint8_t counter[16] = {}, block[16], tag[16];
  for (auto _ : state) {
    size_t off = 0;
    mbedtls_aes_crypt_ctr(&aes, messageSize, &off, counter, block, msg.data(), msg.data());
    mbedtls_cipher_cmac_reset(&cmac);
    mbedtls_cipher_cmac_update(&cmac, msg.data(), messageSize);
    mbedtls_cipher_cmac_finish(&cmac, tag);
    benchmark::DoNotOptimize(tag);
  }
  mbedtls_cipher_free(&cmac);
  mbedtls_aes_free(&aes);
  setBytes(state);
}

void gcmStreamWrite(benchmark::State& state)
{
  std::vector<uint8_t> msg = plaintext();
  rdr::NullOutStream sink;
  crypto::AesGcmOutStream out(&sink, messageSize);
  out.setKey(key(), iv);
  for (auto _ : state) {
    out.writeBytes(msg.data(), messageSize);
    out.flush();
  }
  setBytes(state);
}

void rawGcm(benchmark::State& state)
{
  std::vector<uint8_t> msg = plaintext();
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, keyBytes, 128);
  uint8_t header[2] = {0x20, 0x00}, tag[16];
  for (auto _ : state) {
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, messageSize, iv, 12, header, 2,
                              msg.data(), msg.data(), 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  mbedtls_gcm_free(&gcm);
  setBytes(state);
}

void rawGcmDecrypt(benchmark::State& state)
{
  std::vector<uint8_t> msg = plaintext(), out(messageSize);
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, keyBytes, 128);
  uint8_t header[2] = {0x20, 0x00}, tag[16];
  mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, messageSize, iv, 12, header, 2,
                            msg.data(), msg.data(), 16, tag);
  for (auto _ : state) {
    int ret = mbedtls_gcm_auth_decrypt(&gcm, messageSize, iv, 12, header, 2, tag, 16, msg.data(),
                                       out.data());
    benchmark::DoNotOptimize(ret);
  }
  mbedtls_gcm_free(&gcm);
  setBytes(state);
}

// wireMessages sealed messages, as a reading stream of the same key expects
// them.
template <class Out>
std::vector<uint8_t> wire()
{
  std::vector<uint8_t> msg = plaintext();
  rdr::MemOutStream mem;
  Out out(&mem);
  for (int i = 0; i < wireMessages; i++) {
    out.writeBytes(msg.data(), messageSize);
    out.flush();
  }
  return std::vector<uint8_t>(mem.data(), mem.data() + mem.length());
}

// Reads one message per iteration; a new stream over the prepared wire every
// wireMessages iterations, outside the timing.
template <class In>
void readMessages(benchmark::State& state, const std::vector<uint8_t>& bytes,
                  const std::function<std::unique_ptr<In>(rdr::InStream*)>& make)
{
  std::unique_ptr<rdr::MemInStream> mem;
  std::unique_ptr<In> in;
  int left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      in.reset();
      mem = std::make_unique<rdr::MemInStream>(bytes.data(), static_cast<int>(bytes.size()));
      in = make(mem.get());
      left = wireMessages;
      state.ResumeTiming();
    }
    in->skip(messageSize);
    in->checkpoint();
    left--;
  }
  setBytes(state);
}

}  // namespace

// Keyed writers of full-size messages, for wire().
struct EaxOut : crypto::AesEaxOutStream {
  explicit EaxOut(rdr::OutStream* os) : crypto::AesEaxOutStream(os, key(), messageSize) {}
};
struct GcmOut : crypto::AesGcmOutStream {
  explicit GcmOut(rdr::OutStream* os) : crypto::AesGcmOutStream(os, messageSize)
  {
    setKey(key(), iv);
  }
};

static void BM_EaxStreamWrite(benchmark::State& state)
{
  eaxStreamWrite(state);
}
static void BM_EaxRawCtrCmac(benchmark::State& state)
{
  rawCtrCmac(state);
}
static void BM_EaxStreamRead(benchmark::State& state)
{
  std::vector<uint8_t> bytes = wire<EaxOut>();
  readMessages<crypto::AesEaxInStream>(state, bytes, [](rdr::InStream* is) {
    return std::make_unique<crypto::AesEaxInStream>(is, key());
  });
}
static void BM_GcmStreamWrite(benchmark::State& state)
{
  gcmStreamWrite(state);
}
static void BM_GcmRaw(benchmark::State& state)
{
  rawGcm(state);
}
static void BM_GcmStreamRead(benchmark::State& state)
{
  std::vector<uint8_t> bytes = wire<GcmOut>();
  readMessages<crypto::AesGcmInStream>(state, bytes, [](rdr::InStream* is) {
    auto s = std::make_unique<crypto::AesGcmInStream>(is);
    s->setKey(key(), iv);
    return s;
  });
}
static void BM_GcmRawDecrypt(benchmark::State& state)
{
  rawGcmDecrypt(state);
}

BENCHMARK(BM_EaxStreamWrite);
BENCHMARK(BM_EaxStreamRead);
BENCHMARK(BM_EaxRawCtrCmac);
BENCHMARK(BM_GcmStreamWrite);
BENCHMARK(BM_GcmStreamRead);
BENCHMARK(BM_GcmRaw);
BENCHMARK(BM_GcmRawDecrypt);

int main(int argc, char** argv)
{
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  const char* pairs[][2] = {{"BM_EaxStreamWrite", "BM_EaxRawCtrCmac"},
                            {"BM_EaxStreamRead", "BM_EaxRawCtrCmac"},
                            {"BM_GcmStreamWrite", "BM_GcmRaw"},
                            {"BM_GcmStreamRead", "BM_GcmRawDecrypt"}};
  for (const auto& pair : pairs) {
    MedianReporter::Figures stream, raw;
    if (!reporter.median(pair[0], &stream) || !reporter.median(pair[1], &raw))
      continue;
    // Bytes per second from the median time per iteration.
    double streamRate = messageSize / stream.realTime, rawRate = messageSize / raw.realTime;
    std::printf("%s/%s throughput (medians): %.2f (%.0f MiB/s against %.0f MiB/s)\n", pair[0],
                pair[1], streamRate / rawRate, streamRate / (1 << 20), rawRate / (1 << 20));
  }
  return 0;
}
