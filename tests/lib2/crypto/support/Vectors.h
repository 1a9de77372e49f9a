// Public known-answer vectors, read at test time from the files that
// Debian's python3-cryptography-vectors installs.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_VECTORS_H
#define TESTS_LIB2_CRYPTO_SUPPORT_VECTORS_H

#include <map>
#include <string>
#include <vector>

namespace cryptotest {

// The installed path of a vector file given by its path below the package's
// directory.
std::string vectorPath(const std::string& relPath);

// One record: "Name = value" lines up to a blank line. The section header
// that preceded it ("[mod = 1024]" gives "mod" = "1024") and the comment
// lines before it (joined, under "#") are part of it.
using Record = std::map<std::string, std::string>;

// The records of a vector file, by its path below the package's directory
// ("HMAC/rfc-4231-sha256.txt"). A missing file is a test failure (empty
// result). With lastKey, blank lines end a record only once it holds that
// name (files that split one case into paragraphs).
std::vector<Record> readVectors(const std::string& relPath, const char* lastKey = nullptr);

// The bytes of a hexadecimal text, as a string of raw bytes.
std::string unhex(const std::string& hex);
std::string hex(const std::string& bytes);
std::string hex(const void* bytes, size_t n);

}  // namespace cryptotest

#endif
