// The stream kinds the cross-checks and hand-over tests run through: their
// construction, keys and counters, and requests to the Python reference.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_STREAMS_H
#define TESTS_LIB2_CRYPTO_SUPPORT_STREAMS_H

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lib2/crypto/TaggedInStream.h"
#include "lib2/crypto/TaggedOutStream.h"

namespace cryptotest {

struct StreamKind {
  const char* name;  // "eax", "gcm" or "hmac"
  int keyLen;
  int bits;          // digest bits of the HMAC streams
  const char* authFailure;

  int counterLen() const;
  int tagLen() const;
  // The kind as the stream helper program names it.
  std::string helperName() const;
  // The kind in the names of the tests that run through every kind:
  // "eax_key16", "hmac256_key64".
  std::string testName() const;
};

// GoogleTest prints a parameter with this, not as the bytes of the struct.
void PrintTo(const StreamKind& kind, std::ostream* out);

extern const std::vector<StreamKind> streamKinds;

std::string randomBytes(std::mt19937& rng, size_t n);

// Keyed streams; a keyless one when key is empty.
std::unique_ptr<crypto::TaggedInStream> makeIn(const StreamKind& kind, rdr::InStream* in,
                                               const std::string& key,
                                               const std::string& counter);
std::unique_ptr<crypto::TaggedOutStream> makeOut(const StreamKind& kind, rdr::OutStream* out,
                                                 const std::string& key,
                                                 const std::string& counter);

// The reference's messages of the plaintexts, and its plaintext of a wire
// ("<error: ...>" when it refuses one).
std::string referenceSeal(const StreamKind& kind, const std::string& key,
                          const std::string& counter, const std::vector<std::string>& messages);
std::string referenceOpen(const StreamKind& kind, const std::string& key,
                          const std::string& counter, const std::string& wire);

}  // namespace cryptotest

#endif
