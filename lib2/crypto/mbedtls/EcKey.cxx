/*
 * Holds one mbedTLS key pair and does two separate jobs with it: index 0 (Curve25519) takes part
 * in deriveSecret, the other four curves in sign and verify, and each side refuses the other's
 * operations. The read functions take their bytes first and move the stream's checkpoint last, so
 * a stream that runs dry part way has the whole value read again. Both key readers start by
 * clearing the key. mbedTLS numbers are big-endian here, so Curve25519 public values and secrets
 * are byte-reversed on the way in and out.
 */
#include "lib2/crypto/mbedtls/EcKey.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include <algorithm>
#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/StateIo.h"
#include "lib2/crypto/mbedtls/MbedTlsException.h"
#include "lib2/crypto/mbedtls/Sha.h"
#include "lib2/crypto/standalone/RandomStream.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/mbedtls/EcKey";
const uint32_t publicKindTag = 0xFFFECD5Au;
// Bounds the private scalar and each half of a signature: secp521r1 needs (521 + 7) / 8 = 66
// bytes.
const int maxPrivateLen = 66;
// The largest field: secp521r1, 66 bytes per coordinate.
const int maxPointLen = 2 * 66 + 1;

// Indexed by the constructor's curveIndex. Curve25519 must stay first, as montgomery() tests for
// index 0.
const mbedtls_ecp_group_id curves[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP224R1,
                                       MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
                                       MBEDTLS_ECP_DP_SECP521R1};

void reverse32(uint8_t* p)
{
  std::reverse(p, p + 32);
}

// The digest of data as ECDSA takes it; returns its length.
int digest(int len, const char* data, int digestBits, uint8_t* out)
{
  Sha sha(digestBits);
  sha.update(len, data);
  // 64 bytes is the room in the callers' hash buffers, enough for SHA-512; the returned length
  // counts only the digest itself, 256 bits giving 32.
  sha.final(out, 64);
  return digestBits / 8;
}

}  // namespace

struct EcKey::Impl {
  int curve;
  mbedtls_ecp_keypair kp;

  bool montgomery() const { return curve == 0; }
  // Bytes per coordinate, rounded up: 521 bits give 66, 224 give 28.
  int fieldLen() const { return static_cast<int>((kp.grp.pbits + 7) / 8); }
};

EcKey::EcKey(int curveIndex) : impl(new Impl)
{
  PLAT_ASSERT_AT(curveIndex >= 0 && curveIndex < 5, thisFile, __LINE__);
  impl->curve = curveIndex;
  mbedtls_ecp_keypair_init(&impl->kp);
  int ret = mbedtls_ecp_group_load(&impl->kp.grp, curves[curveIndex]);
  // The destructor does not run for a constructor that throws, so the key pair and impl are
  // released here.
  if (ret) {
    mbedtls_ecp_keypair_free(&impl->kp);
    delete impl;
    throw MbedTlsException("mbedtls_ecp_group_load", ret);
  }
}

EcKey::~EcKey()
{
  mbedtls_ecp_keypair_free(&impl->kp);
  delete impl;
}

// Only d and Q are reset. The loaded group stays, so the key can be filled again without another
// mbedtls_ecp_group_load.
void EcKey::clear()
{
  mbedtls_mpi_free(&impl->kp.d);
  mbedtls_ecp_point_free(&impl->kp.Q);
  mbedtls_mpi_init(&impl->kp.d);
  mbedtls_ecp_point_init(&impl->kp.Q);
}

int EcKey::curveIndex() const
{
  return impl->curve;
}

void EcKey::generate()
{
  clear();
  RandomStream random;
  int ret = mbedtls_ecp_gen_keypair(&impl->kp.grp, &impl->kp.d, &impl->kp.Q, randomCallback,
                                    &random);
  if (ret)
    throw MbedTlsException("mbedtls_ecp_gen_keypair", ret);
}

// The curve is compared before pubKey is cleared, so a mismatch leaves it unchanged. After the
// clear it holds no private scalar, even if it had one.
void EcKey::copyPublic(EcKey& pubKey) const
{
  if (pubKey.impl->curve != impl->curve)
    throw plat::AssertionFail("pubKey->impl->curve == impl->curve", thisFile, __LINE__);
  pubKey.clear();
  int ret = mbedtls_ecp_copy(&pubKey.impl->kp.Q, &impl->kp.Q);
  if (ret)
    throw MbedTlsException("mbedtls_ecp_copy", ret);
}

void EcKey::writePublic(rdr::OutStream* os)
{
  if (impl->montgomery()) {
    uint8_t u[32];
    int ret = mbedtls_mpi_write_binary(&impl->kp.Q.X, u, 32);
    PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
    reverse32(u);
    os->writeU8(32);
    os->writeBytes(u, 32);
    return;
  }
  uint8_t point[maxPointLen];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&impl->kp.grp, &impl->kp.Q,
                                           MBEDTLS_ECP_PF_UNCOMPRESSED, &len, point,
                                           static_cast<size_t>(2 * impl->fieldLen() + 1));
  // The length has to fit the one-byte count below: the largest point, on secp521r1, takes 2 * 66
  // + 1 = 133 bytes.
  PLAT_ASSERT_AT(!ret && len < 256, thisFile, __LINE__);
  os->writeU32(publicKindTag);
  os->writeU8(static_cast<uint8_t>(len));
  os->writeBytes(point, static_cast<int>(len));
}

bool EcKey::readPublic(rdr::InStream* is, plat::MBuf<unsigned char>* raw)
{
  clear();
  if (impl->montgomery()) {
    uint8_t len = is->readU8();
    if (len != 32)
      throw plat::Exception("Bad length");
    uint8_t u[32];
    detail::readRaw(is, u, 32);
    // Kept before the reversal, so raw holds the wire bytes: the length byte and 32 bytes of
    // coordinate.
    if (raw)
      raw->assignConcat(1, &len, 32, u);
    // The coordinate as received: no bit of it is cleared here.
    reverse32(u);
    int ret = mbedtls_mpi_read_binary(&impl->kp.Q.X, u, 32);
    // Z = 1 marks the point as affine; the library refuses to multiply a point with any other Z.
    if (!ret)
      ret = mbedtls_mpi_lset(&impl->kp.Q.Z, 1);
    if (ret)
      throw MbedTlsException("Error reading public value", ret);
    is->checkpoint();
    return true;
  }
  uint32_t tag = is->readU32();
  int len = is->readU8();
  // On secp256r1 the length must be 2 * 32 + 1 = 65. A length of 1, the SEC 1 form of the point at
  // infinity, passes here but is refused by mbedtls_ecp_check_pubkey.
  if (tag != publicKindTag || (len != 1 && len != 2 * impl->fieldLen() + 1))
    throw plat::Exception("Invalid public key");
  uint8_t point[maxPointLen];
  detail::readRaw(is, point, len);
  int ret = mbedtls_ecp_point_read_binary(&impl->kp.grp, &impl->kp.Q, point,
                                          static_cast<size_t>(len));
  // Decoding a point does not test that it lies on the curve; this check does.
  if (!ret)
    ret = mbedtls_ecp_check_pubkey(&impl->kp.grp, &impl->kp.Q);
  if (ret)
    throw MbedTlsException("Invalid public key", ret);
  is->checkpoint();
  return true;
}

void EcKey::deriveSecret(plat::MBuf<unsigned char>& out, const EcKey& peer)
{
  if (peer.impl->curve != impl->curve)
    throw plat::AssertionFail("peerKey.impl->curve == impl->curve", thisFile, __LINE__);
  if (!impl->montgomery())
    throw plat::Exception("Operation not supported for key type");
  // The coordinate is kept as received, all 256 bits; the library's field
  // arithmetic takes only values below p, so it works on the value modulo p
  // (as RFC 7748 treats non-canonical coordinates). Unreduced, a coordinate
  // with bit 255 set would make every agreement fail.
  mbedtls_ecp_point peerPoint;
  mbedtls_ecp_point_init(&peerPoint);
  mbedtls_mpi z;
  mbedtls_mpi_init(&z);
  uint8_t secret[32];
  int ret = mbedtls_ecp_copy(&peerPoint, &peer.impl->kp.Q);
  if (!ret)
    ret = mbedtls_mpi_mod_mpi(&peerPoint.X, &peerPoint.X, &impl->kp.grp.P);
  if (!ret)
    ret = mbedtls_ecdh_compute_shared(&impl->kp.grp, &z, &peerPoint, &impl->kp.d, randomCallback,
                                      nullptr);
  if (!ret)
    ret = mbedtls_mpi_write_binary(&z, secret, 32);
  mbedtls_ecp_point_free(&peerPoint);
  mbedtls_mpi_free(&z);
  if (ret) {
    plat::wipe(secret, sizeof(secret));
    throw MbedTlsException("Error generating secret key", ret);
  }
  reverse32(secret);
  out.assignConcat(32, secret);
  plat::wipe(secret, sizeof(secret));
}

void EcKey::writePrivate(rdr::OutStream* os)
{
  uint8_t d[maxPrivateLen];
  size_t len = mbedtls_mpi_size(&impl->kp.d);
  // The size test comes first because the library would write len bytes into d. An empty key gives
  // length 0, which readPrivate refuses.
  int ret = len > sizeof(d) ? MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL
                            : mbedtls_mpi_write_binary(&impl->kp.d, d, len);
  PLAT_ASSERT_AT(!ret, thisFile, __LINE__);
  os->writeU16(static_cast<uint16_t>(len));
  os->writeBytes(d, static_cast<int>(len));
  plat::wipe(d, sizeof(d));
}

bool EcKey::readPrivate(rdr::InStream* is)
{
  clear();
  int len = is->readU16();
  if (len > maxPrivateLen)
    throw plat::Exception("Invalid private key");
  uint8_t d[maxPrivateLen];
  detail::readRaw(is, d, len);
  int ret = mbedtls_mpi_read_binary(&impl->kp.d, d, static_cast<size_t>(len));
  // Wiped before the result is looked at, so neither outcome leaves the scalar in d.
  plat::wipe(d, sizeof(d));
  if (!ret)
    ret = mbedtls_ecp_check_privkey(&impl->kp.grp, &impl->kp.d);
  // Only the scalar is on the wire, so the public point is computed as d times the base point G.
  if (!ret)
    ret = mbedtls_ecp_mul(&impl->kp.grp, &impl->kp.Q, &impl->kp.d, &impl->kp.grp.G,
                          randomCallback, nullptr);
  if (ret)
    throw MbedTlsException("Invalid private key", ret);
  is->checkpoint();
  return true;
}

void EcKey::sign(rdr::OutStream* os, int len, const char* data, int digestBits)
{
  if (impl->montgomery())
    throw plat::Exception("Operation not supported for key type");
  uint8_t hash[64];
  int hashLen = digest(len, data, digestBits, hash);
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  // The nonce generator hashes with SHA-256 whatever the digest; the
  // blinding draws from the random stream.
  int ret = mbedtls_ecdsa_sign_det_ext(&impl->kp.grp, &r, &s, &impl->kp.d, hash,
                                       static_cast<size_t>(hashLen), MBEDTLS_MD_SHA256,
                                       randomCallback, nullptr);
  uint8_t rb[maxPrivateLen], sb[maxPrivateLen];
  size_t rLen = mbedtls_mpi_size(&r), sLen = mbedtls_mpi_size(&s);
  if (!ret && (rLen > sizeof(rb) || sLen > sizeof(sb)))
    ret = MBEDTLS_ERR_MPI_BUFFER_TOO_SMALL;
  if (!ret)
    ret = mbedtls_mpi_write_binary(&r, rb, rLen);
  if (!ret)
    ret = mbedtls_mpi_write_binary(&s, sb, sLen);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  if (ret)
    throw MbedTlsException("mbedtls_ecdsa_sign_det", ret);
  os->writeU16(static_cast<uint16_t>(rLen));
  os->writeBytes(rb, static_cast<int>(rLen));
  os->writeU16(static_cast<uint16_t>(sLen));
  os->writeBytes(sb, static_cast<int>(sLen));
}

// Does not return false: a signature that does not match throws MbedTlsException, and the
// checkpoint is then not moved.
bool EcKey::verify(rdr::InStream* is, int len, const char* data, int digestBits)
{
  if (impl->montgomery())
    throw plat::Exception("Operation not supported for key type");
  // Sized by the group order, not the field: 32 bytes on secp256r1, 66 on secp521r1. The test
  // against it keeps both reads inside the 66-byte buffers.
  const int orderLen = static_cast<int>((impl->kp.grp.nbits + 7) / 8);
  uint8_t rb[maxPrivateLen], sb[maxPrivateLen];
  int rLen = is->readU16();
  if (rLen > orderLen)
    throw plat::Exception("Invalid signature length");
  detail::readRaw(is, rb, rLen);
  int sLen = is->readU16();
  if (sLen > orderLen)
    throw plat::Exception("Invalid signature length");
  detail::readRaw(is, sb, sLen);
  // Hashed only once both halves have arrived, so a restarted read does not digest the data each
  // time.
  uint8_t hash[64];
  int hashLen = digest(len, data, digestBits, hash);
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  int ret = mbedtls_mpi_read_binary(&r, rb, static_cast<size_t>(rLen));
  if (!ret)
    ret = mbedtls_mpi_read_binary(&s, sb, static_cast<size_t>(sLen));
  if (!ret)
    ret = mbedtls_ecdsa_verify(&impl->kp.grp, hash, static_cast<size_t>(hashLen), &impl->kp.Q,
                               &r, &s);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  if (ret)
    throw MbedTlsException("Invalid signature", ret);
  is->checkpoint();
  return true;
}

}  // namespace crypto
