// The server's side of one RA4 handshake through the key exchange and the
// cipher core, against the sum of its primitives called straight through
// mbedTLS, in the same run: the ephemeral X25519 key pair and agreement, the
// key file's load and check, one RSA-OAEP decryption (the client's half
// nonce) and one encryption (the server's, to the client's key), and the
// five HKDF derivations (master secret, session id, the keying material of
// both directions and the server's digest). The client's messages are made
// once, outside the timing; the server's RSA key is 2048 bits, as the
// client's.
//
// The ratio of the medians is printed at the end, one line per suite.

#include <benchmark/benchmark.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"
#include "libs/rfb/CipherCore.h"
#include "libs/rfb/CipherCoreCallback.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfbsec/CipherRA4.h"

namespace {

// Writes every message into one memory stream, as a connection would.
class Writer : public rfb::MsgWriter {
public:
  // Both base arguments are null because startMsg and endMsg are overridden here and work on the
  // memory stream alone.
  Writer() : rfb::MsgWriter(nullptr, nullptr) {}
  rdr::OutStream* startMsg(int type) override
  {
    // The two type bytes come first in the stream, so a reader of the collected bytes has to drop
    // them: Fixture does this with substr(2). As endMsg does nothing, messages simply follow one
    // another until the stream is cleared.
    out.writeU16(static_cast<uint16_t>(type));
    return &out;
  }
  void endMsg(bool) override {}
  rdr::MemOutStream out;
};

// Installs keys as a record layer does: fetches the outgoing material.
class Owner : public rfb::CipherCoreCallback {
public:
  // The core's constructor needs its callback, so the owner has to exist before the core. It
  // therefore binds to the caller's pointer variable, which handshake fills in once the core is
  // built.
  Owner(rfb::CipherCore*& core, int materialLength) : core(core), materialLength(materialLength)
  {
  }
  // The last argument picks the direction: false here for outgoing, true in handshake for
  // incoming. The call goes through the bound pointer, which must be set by then.
  void setOutgoingKeys() override { core->getKeyingMaterial(material, materialLength, false); }
  void checkLevel(int) override {}
  rfb::MsgWriter* getWriter() override { return &writer; }

  rfb::CipherCore*& core;
  int materialLength;
  plat::MBuf<unsigned char> material;
  Writer writer;
};

// Receives a generated key through the callback and holds it for generate to pick up.
class Keeper : public crypto::RsaKeyRequestCallback {
public:
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

void generate(crypto::RsaPrivateKey& key, int bits)
{
  // The modulus size is passed through the process-wide configuration, so the setting stays in
  // force after this function returns.
  plat::Configuration::global().setParam("RsaModulusBits", std::to_string(bits).c_str(), 50);
  Keeper keeper;
  crypto::RsaPrivateKey generator;
  generator.generate(&keeper, false);
  // The key is taken as soon as generate returns, which relies on keyReady having been called
  // before that.
  key = keeper.key;
}

std::string bytesOf(rdr::MemOutStream& out)
{
  // The explicit length keeps zero bytes, which binary key material may contain.
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// The server's key in its key file, a client key, and the client's two
// messages 23 for one suite.
struct Fixture {
  // Prepares what both benchmarks of a suite share. The RSA keys are generated, the server's is
  // stored in a file, and one exchange is run far enough to record the client's two messages.
  explicit Fixture(int suite) : suite(suite)
  {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ra4bench.XXXXXX";
    if (!mkdtemp(dir)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    keyDir = dir;
    keyPath = keyDir + "/key";
    crypto::RsaPrivateKey serverKey;
    generate(serverKey, 2048);
    // The handshake's key store and loadKeyRaw both open this file, so its layout has to stay the
    // one that loadKeyRaw parses.
    crypto::RsaPrivateKeyStoreFile(keyPath.c_str(), nullptr, false, true).storeKey(serverKey);
    generate(clientKey, 2048);

    // A client of the same exchange makes its messages against a server
    // run once.
    struct Provider : crypto::RsaPrivateKeyGetter {
      explicit Provider(crypto::RsaPrivateKey& k) : k(k) {}
      // Answers inside the call, so the exchange never has to wait for a key.
      void getKey(crypto::RsaKeyRequestCallback* r, bool) override { r->keyReady(k); }
      void cancelRequest(crypto::RsaKeyRequestCallback*) override {}
      crypto::RsaPrivateKey& k;
    };
    Provider serverProvider(serverKey), clientProvider(clientKey);
    Writer serverOut, clientOut;
    rfbsec::CipherRA4 server(suite, nullptr, &serverProvider, true);
    rfbsec::CipherRA4 client(suite, nullptr, &clientProvider, false);
    server.start(&serverOut);
    client.start(&clientOut);
    clientKeys = bytesOf(clientOut.out).substr(2);
    // Without this the second message would be read back with the first one still in front of it.
    clientOut.out.clear();
    std::string serverKeys = bytesOf(serverOut.out).substr(2);
    rdr::MemInStream in(serverKeys.data(), static_cast<int>(serverKeys.size()));
    // The client answers the server's keys with its half nonce, encrypted to the server's RSA key.
    // That key stays in the key file, so later server runs can decrypt the same message although
    // their X25519 pairs are new.
    client.runState(&clientOut, &in);
    clientHalf = bytesOf(clientOut.out).substr(2);
  }
  ~Fixture()
  {
    // The file goes first because rmdir removes an empty directory only.
    unlink(keyPath.c_str());
    rmdir(keyDir.c_str());
  }

  int suite;
  std::string keyDir;
  std::string keyPath;
  crypto::RsaPrivateKey clientKey;
  std::string clientKeys;
  std::string clientHalf;
};

Fixture& fixture(int suite)
{
  // Both fixtures are built on the first call, whichever suite is asked for, which means four RSA
  // key generations. The benchmarks call this ahead of their timed loops.
  static Fixture f128(0x0202);
  static Fixture f256(0x0303);
  return suite == 0x0202 ? f128 : f256;
}

void handshake(benchmark::State& state, int suiteNumber)
{
  Fixture& f = fixture(suiteNumber);
  int suite = f.suite;
  // Key bytes plus 12 more: a 256-bit key gives 32 + 12 = 44, the size of the output arrays in
  // primitives.
  int materialLength = rfb::cipherSuiteKeyBits(suite) / 8 + 12;
  crypto::RsaPrivateKeyStoreFile store(f.keyPath.c_str(), nullptr, false, true);
  // Zero bytes serve as both nonces, 32 for each side; primitives likewise starts its info with 64
  // zero bytes.
  unsigned char randoms[64] = {0};
  for (auto _ : state) {
    rfb::CipherCore* corePtr = nullptr;
    Owner owner(corePtr, materialLength);
    rfb::CipherCore core(suite, true, &owner);
    // From here on the owner can reach the core; this has to come before startEncryption, which
    // may ask for the outgoing keys.
    corePtr = &core;
    core.peerNonce.assignConcat(32, randoms);
    core.localNonce.assignConcat(32, randoms + 32);

    rfbsec::CipherRA4 ra4(suite, nullptr, &store, true);
    // The order is fixed: start, then the client's keys, then its half nonce. The exchange has to
    // report completion after the second message.
    ra4.start(&owner.writer);
    rdr::MemInStream keys(f.clientKeys.data(), static_cast<int>(f.clientKeys.size()));
    ra4.runState(&owner.writer, &keys);
    rdr::MemInStream half(f.clientHalf.data(), static_cast<int>(f.clientHalf.size()));
    if (!ra4.runState(&owner.writer, &half) || !ra4.finished())
      state.SkipWithError("exchange did not finish");
    plat::MBuf<unsigned char> premaster, transcript;
    ra4.getPremaster(premaster);
    ra4.takeTranscript(transcript);
    core.establish(premaster.length, premaster.data, transcript.length, transcript.data);
    core.startEncryption(0, nullptr);
    plat::MBuf<unsigned char> incoming;
    // The owner fetches the outgoing material, so the incoming direction is derived here to match
    // the two derivations in primitives.
    core.getKeyingMaterial(incoming, materialLength, true);
    benchmark::DoNotOptimize(incoming.data);
    owner.writer.out.clear();
  }
}

// ---- The same work straight through mbedTLS

int hexValue(int c)
{
  // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', giving 1 + 10 = 11. The caller
  // must pass a hexadecimal digit.
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The key file: hexadecimal text of [u32 bits][N][E][D] at full width and
// [P][Q][DP][DQ][QP] at half width; loaded into ctx and checked.
bool loadKeyRaw(const std::string& path, mbedtls_rsa_context* ctx)
{
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file)
    return false;
  // A 2048-bit key takes 4 + 3 * 256 + 5 * 128 = 1412 bytes, or 2824 digits, so it fits well.
  char text[8192];
  size_t n = std::fread(text, 1, sizeof(text), file);
  std::fclose(file);
  std::vector<unsigned char> form;
  // Digits are taken in pairs; a single character left at the end, such as a newline, is ignored.
  for (size_t i = 0; i + 1 < n; i += 2)
    form.push_back(static_cast<unsigned char>(hexValue(text[i]) << 4 | hexValue(text[i + 1])));
  if (form.size() < 4)
    return false;
  // Big-endian: the bytes 0, 0, 8, 0 give 2048.
  int bits = form[0] << 24 | form[1] << 16 | form[2] << 8 | form[3];
  // Both widths round up to whole bytes: 2048 bits give w = 256 and h = 128.
  size_t w = (bits + 7) / 8, h = ((bits + 1) / 2 + 7) / 8;
  // Checked before the pointer walk below, which does no bounds checks of its own.
  if (form.size() < 4 + 3 * w + 5 * h)
    return false;
  const unsigned char* p = form.data() + 4;
  mbedtls_mpi* full[] = {&ctx->N, &ctx->E, &ctx->D};
  mbedtls_mpi* halfWidth[] = {&ctx->P, &ctx->Q, &ctx->DP, &ctx->DQ, &ctx->QP};
  for (mbedtls_mpi* x : full) {
    if (mbedtls_mpi_read_binary(x, p, w) != 0)
      return false;
    p += w;
  }
  for (mbedtls_mpi* x : halfWidth) {
    if (mbedtls_mpi_read_binary(x, p, h) != 0)
      return false;
    p += h;
  }
  // The numbers are read straight into the context, so its length has to be set by hand; mbedTLS
  // uses it as the RSA block size.
  ctx->len = w;
  mbedtls_platform_zeroize(form.data(), form.size());
  return mbedtls_rsa_check_privkey(ctx) == 0;
}

bool hkdfRaw(const mbedtls_md_info_t* md, const char* salt, const unsigned char* ikm,
             size_t ikmLen, const unsigned char* info, size_t infoLen, unsigned char* out,
             size_t outLen)
{
  // The label goes in as the salt and ends at its first NUL, so "RfbServerKeyingMaterial\0\0\0"
  // counts as 23 bytes.
  return mbedtls_hkdf(md, reinterpret_cast<const unsigned char*>(salt), std::strlen(salt), ikm,
                      ikmLen, info, infoLen, out, outLen) == 0;
}

void primitives(benchmark::State& state, int suiteNumber)
{
  Fixture& f = fixture(suiteNumber);
  int suite = f.suite;
  // The buffers below allow for a half nonce of at most 32 bytes.
  int halfLen = rfb::cipherSuiteMacBits(suite) / 8;
  size_t materialLength = rfb::cipherSuiteKeyBits(suite) / 8 + 12;
  mbedtls_md_type_t hash = rfb::cipherSuiteHashBits(suite) == 512 ? MBEDTLS_MD_SHA512
                                                                  : MBEDTLS_MD_SHA256;
  const mbedtls_md_info_t* md = mbedtls_md_info_from_type(hash);
  mbedtls_rsa_context* clientCtx = &f.clientKey.impl->ctx;
  // The client's X25519 value as it arrives, and its half-nonce block.
  const unsigned char* clientEc = reinterpret_cast<const unsigned char*>(f.clientKeys.data()) + 1;
  // The RSA block starts after the message's first two bytes.
  const unsigned char* block = reinterpret_cast<const unsigned char*>(f.clientHalf.data()) + 2;
  // Shared by the derivations: 64 zero bytes, then the session id at offset 64, then zeros. The
  // longest use reads 664 of the 696 bytes.
  unsigned char info[96 + 600] = {0};
  for (auto _ : state) {
    crypto::RandomStream rs;
    bool ok = true;

    mbedtls_ecdh_context ecdh;
    mbedtls_ecdh_init(&ecdh);
    ok &= mbedtls_ecdh_setup(&ecdh, MBEDTLS_ECP_DP_CURVE25519) == 0;
    unsigned char own[64];
    size_t ownLen = 0;
    // Makes the ephemeral key pair, so it has to precede the agreement.
    ok &= mbedtls_ecdh_make_params(&ecdh, &ownLen, own, sizeof(own), crypto::randomCallback,
                                   &rs) == 0;
    // mbedTLS expects the public value with a length byte in front, here 32.
    unsigned char peer[33] = {32};
    std::memcpy(peer + 1, clientEc, 32);
    ok &= mbedtls_ecdh_read_public(&ecdh, peer, sizeof(peer)) == 0;
    unsigned char shared[32];
    size_t sharedLen = 0;
    ok &= mbedtls_ecdh_calc_secret(&ecdh, &sharedLen, shared, sizeof(shared),
                                   crypto::randomCallback, &rs) == 0;
    mbedtls_ecdh_free(&ecdh);

    // A new context is loaded from the file in each iteration, so the load, the check and the
    // blinding setup are part of the measured cost.
    mbedtls_rsa_context server;
    mbedtls_rsa_init(&server, MBEDTLS_RSA_PKCS_V21, hash);
    ok &= loadKeyRaw(f.keyPath, &server);

    unsigned char ownHalf[32], sealed[512];
    rs.fill(ownHalf, halfLen);
    // OAEP takes its hash from the context, so the client key is set to the suite's hash before
    // encrypting.
    mbedtls_rsa_set_padding(clientCtx, MBEDTLS_RSA_PKCS_V21, hash);
    ok &= mbedtls_rsa_rsaes_oaep_encrypt(clientCtx, crypto::randomCallback, &rs,
                                         MBEDTLS_RSA_PUBLIC, nullptr, 0, halfLen, ownHalf,
                                         sealed) == 0;
    unsigned char peerHalf[512];
    size_t peerHalfLen = 0;
    ok &= mbedtls_rsa_rsaes_oaep_decrypt(&server, crypto::randomCallback, &rs,
                                         MBEDTLS_RSA_PRIVATE, nullptr, 0, &peerHalfLen, block,
                                         peerHalf, sizeof(peerHalf)) == 0;
    mbedtls_rsa_free(&server);

    // Layout: the two-byte length 32, the X25519 secret at 2, the client's half at 34, then the
    // server's half. With 32-byte halves the total is 34 + 64 = 98, exactly the array.
    unsigned char premaster[2 + 32 + 64] = {0, 32};
    std::memcpy(premaster + 2, shared, 32);
    std::memcpy(premaster + 34, peerHalf, halfLen);
    std::memcpy(premaster + 34 + halfLen, ownHalf, halfLen);
    size_t premasterLen = 34 + 2 * halfLen;
    unsigned char master[48], sessionId[32], out[44], in[44], digest[32];
    ok &= hkdfRaw(md, "RfbMasterSecret", premaster, premasterLen, info, 64, master, 48);
    ok &= hkdfRaw(md, "RfbSessionId", master, 48, info, 64, sessionId, 32);
    // Has to come before the keying material is derived, since those two calls read 96 bytes of
    // info: the 64 zeros and this id.
    std::memcpy(info + 64, sessionId, 32);
    ok &= hkdfRaw(md, "RfbServerKeyingMaterial\0\0\0", master, 48, info, 96, out,
                  materialLength);
    ok &= hkdfRaw(md, "RfbServerDigest\0\0\0", master, 48, info, 64 + 600, digest, 32);
    ok &= hkdfRaw(md, "RfbClientKeyingMaterial\0\0\0", master, 48, info, 96, in,
                  materialLength);
    if (!ok)
      state.SkipWithError("a primitive failed");
    benchmark::DoNotOptimize(in);
    mbedtls_platform_zeroize(premaster, sizeof(premaster));
  }
}

// The names form the benchmark names and are used again to look up the medians. The suite numbers
// have to be ones that fixture tells apart.
const struct {
  const char* name;
  int suite;
} suites[] = {{"RA4_128", 0x0202}, {"RA4_256", 0x0303}};

}  // namespace

int main(int argc, char** argv)
{
  for (const auto& s : suites) {
    int suite = s.suite;
    // Wall-clock time steers the iteration count, in keeping with the final ratio, which is taken
    // from the real times.
    benchmark::RegisterBenchmark((std::string("handshake_") + s.name).c_str(),
                                 [suite](benchmark::State& st) { handshake(st, suite); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("primitives_") + s.name).c_str(),
                                 [suite](benchmark::State& st) { primitives(st, suite); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  for (const auto& s : suites) {
    // A suite that lacks either median gets no ratio line, and the loop goes on to the next one.
    MedianReporter::Figures ours, raw;
    if (!reporter.median(std::string("handshake_") + s.name, &ours) ||
        !reporter.median(std::string("primitives_") + s.name, &raw))
      continue;
    // The medians are in seconds, so 0.0015 prints as 1500 us. A ratio above 1 is what the
    // handshake costs beyond its primitives.
    std::printf("handshake/primitives %s (medians): %.2f (%.0f us against %.0f us)\n", s.name,
                ours.realTime / raw.realTime, ours.realTime * 1e6, raw.realTime * 1e6);
  }
  return 0;
}
