/*
 * Loads one RSA private key from a hex text file on construction and hands that same key to each
 * requester.
 */
#include "fuzz/support/FixedRsaKey.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lib1/rdr/HexInStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"

namespace fuzzsupport {

FixedRsaKey::FixedRsaKey(const char* path)
{
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
  rdr::HexInStream hex(&in);
  if (!key.readPrivate(&hex)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::abort();
  }
}

void FixedRsaKey::getKey(crypto::RsaKeyRequestCallback* requester, bool)
{
  // Answers within the call: keyReady runs before getKey returns, so a requester must be ready for
  // that.
  requester->keyReady(key);
}

}  // namespace fuzzsupport
