// Fuzz target for the RSA key readers and the cipher block reader.
//
// The first input byte chooses what the rest is read as (a public key in
// either exponent form, a private key, or a private key followed by a
// PKCS#1 v1.5 block) and in what pieces it arrives. The input is read twice:
// from one memory block, and through an in-memory pipe in small pieces, where
// a reader that runs out of data returns false or rewinds and is called again
// later. Both must end the same way, and a key that was read must survive
// being written and read back unchanged.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/plat/MBuf.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/mbedtls/RsaPublicKey.h"

namespace {

// Room for an 8192-bit private key and a block.
const size_t maxInput = 8000;

enum Mode { publicFixed, publicVariable, privateKey, privateAndBlock };

std::string written(const crypto::RsaKey& key, Mode mode)
{
  rdr::MemOutStream out;
  if (mode == publicFixed || mode == publicVariable)
    key.writePublic(&out, mode == publicVariable);
  else
    static_cast<const crypto::RsaPrivateKey&>(key).writePrivate(&out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// One read step of the chosen mode: true when done, with what it produced
// in the record.
class Reader {
public:
  explicit Reader(unsigned selector) : mode(static_cast<Mode>(selector & 3)), keyDone(false)
  {
    expectedLen = (selector & 4) ? 16 : -1;
  }

  bool step(rdr::InStream* in, std::string& record)
  {
    if (!keyDone) {
      bool done = mode == publicFixed || mode == publicVariable
                      ? pub.readPublic(in, mode == publicVariable)
                      : priv.readPrivate(in);
      if (!done)
        return false;
      keyDone = true;
      const crypto::RsaKey& key = mode == publicFixed || mode == publicVariable
                                      ? static_cast<const crypto::RsaKey&>(pub)
                                      : static_cast<const crypto::RsaKey&>(priv);
      record += "key:" + written(key, mode) + ";";
      roundTrip(key);
    }
    if (mode != privateAndBlock)
      return true;
    // Only a consistent key decrypts; anything else would only measure the
    // library's arithmetic on nonsense.
    try {
      priv.check();
    } catch (plat::Exception&) {
      record += "invalid;";
      return true;
    }
    plat::MBuf<unsigned char> out;
    if (!priv.decrypt(in, out, expectedLen))
      return false;
    if (expectedLen >= 0 && out.length != expectedLen)
      std::abort();
    // With an expected length the bytes may be random: only the length is
    // comparable.
    record += "block:" + std::to_string(out.length) + ";";
    return true;
  }

  void roundTrip(const crypto::RsaKey& key)
  {
    std::string form = written(key, mode);
    rdr::MemInStream in(form.data(), static_cast<int>(form.size()));
    crypto::RsaPrivateKey p2;
    crypto::RsaPublicKey q2;
    bool ok = mode == publicFixed || mode == publicVariable
                  ? q2.readPublic(&in, mode == publicVariable)
                  : p2.readPrivate(&in);
    if (!ok)
      std::abort();
    const crypto::RsaKey& again = mode == publicFixed || mode == publicVariable
                                      ? static_cast<const crypto::RsaKey&>(q2)
                                      : static_cast<const crypto::RsaKey&>(p2);
    if (written(again, mode) != form || key.bits() != again.bits())
      std::abort();
  }

  Mode mode;
  bool keyDone;
  int expectedLen;
  crypto::RsaPublicKey pub;
  crypto::RsaPrivateKey priv;
};

std::string readWhole(const uint8_t* data, size_t size, unsigned selector)
{
  std::string record;
  Reader r(selector);
  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    if (!r.step(&in, record))
      std::abort();  // a memory block never merely lacks data
  } catch (rdr::EndOfStream&) {
    record += "end;";
  } catch (plat::Exception& e) {
    record += std::string("error:") + e.text + ";";
  }
  return record;
}

std::string readInPieces(const uint8_t* data, size_t size, unsigned selector)
{
  std::string record;
  Reader r(selector);
  rdr::MemIoStream pipe(nullptr, -1, 64);
  size_t piece = 1 + (selector >> 3) % 7;
  size_t fed = 0;
  try {
    for (;;) {
      bool shut = fed == size;
      if (shut) {
        pipe.shutdownWrite();
      } else {
        size_t n = std::min(piece, size - fed);
        pipe.writeBytes(data + fed, static_cast<int>(n));
        pipe.flush();
        fed += n;
      }
      try {
        if (r.step(&pipe, record))
          break;
      } catch (rdr::BlockException&) {
      }
      if (shut)
        std::abort();  // after the end no read may merely wait
    }
  } catch (rdr::EndOfStream&) {
    record += "end;";
  } catch (plat::Exception& e) {
    record += std::string("error:") + e.text + ";";
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > maxInput)
    return 0;
  unsigned selector = data[0];
  std::string whole = readWhole(data + 1, size - 1, selector);
  std::string pieces = readInPieces(data + 1, size - 1, selector);
  if (whole != pieces)
    std::abort();
  return 0;
}
