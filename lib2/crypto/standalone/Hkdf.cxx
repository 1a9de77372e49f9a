/*
 * Derives key material in two HMAC passes: the first condenses ikm into prk, the second is keyed
 * with prk and makes the output one digest at a time, feeding each block into the next.
 */
#include "lib2/crypto/standalone/Hkdf.h"

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "lib2/crypto/standalone/HmacSha.h"

namespace crypto {

plat::MBuf<unsigned char> hkdf(int digestBits, int outLen, int saltLen, const char* salt,
                               int ikmLen, const char* ikm, int infoLen, const char* info)
{
  const int n = digestBits / 8;
  // Past 255 blocks the counter byte would wrap and repeat earlier output.
  if (outLen < 0 || outLen > 255 * n)
    throw plat::Exception(1, "HKDF output length %d outside 0 to %d bytes", outLen, 255 * n);
  if (infoLen < 0)
    infoLen = 0;

  unsigned char prk[64];
  {
    // HmacSha skips setKey for a null key, so a null salt has to be replaced by a valid pointer.
    HmacSha extract(digestBits, saltLen, salt ? salt : "");
    extract.update(ikmLen, ikm);
    extract.final(prk, sizeof(prk));
  }

  plat::MBuf<unsigned char> out(true);
  // Rounded up to whole digests and trimmed at the end: 42 bytes with SHA-256 take 64 here, filled
  // in two rounds.
  out.resize(n * ((outLen + n - 1) / n));
  plat::MBuf<unsigned char> work(true);
  work.resize(n + infoLen + 1);
  std::memset(work.data, 0, n);
  if (infoLen > 0)
    std::memcpy(work.data + n, info, infoLen);
  work.data[n + infoLen] = 1;

  HmacSha expand(digestBits, n, reinterpret_cast<const char*>(prk));
  plat::wipe(prk, sizeof(prk));
  for (int i = 0; n * i < outLen; i++) {
    if (i > 0)
      expand.reset();
    // The first round has no previous block, so it hashes only info and the counter byte.
    const int skip = i == 0 ? n : 0;
    expand.update(work.length - skip, reinterpret_cast<const char*>(work.data) + skip);
    expand.final(out.data + n * i, n);
    std::memcpy(work.data, out.data + n * i, n);
    work.data[n + infoLen] = static_cast<unsigned char>(i + 2);
  }
  out.resize(outLen);
  return out;
}

}  // namespace crypto
