// Fuzz target for the private key file parser: the stored form, as
// hexadecimal text or binary (first input byte), read and checked as the key
// store reads its file. A key that is accepted must read back unchanged from
// the form it is written in.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStore.h"

namespace {

// Room for the text of an 8192-bit key.
const size_t maxInput = 12000;

// The store's own reading and writing over memory instead of a file.
class MemoryStore : public crypto::RsaPrivateKeyStore {
public:
  explicit MemoryStore(bool hex) : RsaPrivateKeyStore(nullptr, false, hex) {}
  bool loadKey(crypto::RsaPrivateKey&) override { return false; }
  void storeKey(crypto::RsaPrivateKey&) override {}
};

std::string written(MemoryStore& store, crypto::RsaPrivateKey& key)
{
  rdr::MemOutStream out;
  store.writeKey(key, &out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > maxInput)
    return 0;
  MemoryStore store(data[0] & 1);
  crypto::RsaPrivateKey key;
  rdr::MemInStream in(data + 1, static_cast<int>(size - 1));
  try {
    store.readKey(key, &in);
  } catch (plat::Exception&) {
    return 0;
  }
  // The count read is not compared with the modulus, so the form written
  // may differ from the input; written again it must not change.
  std::string first = written(store, key);
  crypto::RsaPrivateKey again;
  rdr::MemInStream in2(first.data(), static_cast<int>(first.size()));
  try {
    store.readKey(again, &in2);
  } catch (plat::Exception&) {
    std::abort();
  }
  if (written(store, again) != first || again.bits() != key.bits())
    std::abort();
  return 0;
}
