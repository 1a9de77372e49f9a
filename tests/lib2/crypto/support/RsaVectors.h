// RSA keys and their cases from the public vector files, and the wire forms
// of those keys built independently of the code under test.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_RSAVECTORS_H
#define TESTS_LIB2_CRYPTO_SUPPORT_RSAVECTORS_H

#include <string>
#include <utility>
#include <vector>

namespace crypto {
class RsaPrivateKey;
class RsaPublicKey;
}  // namespace crypto

namespace cryptotest {

// Raw big-endian numbers (leading zeros allowed).
struct VectorKey {
  std::string n, e, d, p, q, dp, dq, qp;

  int bits() const;
  // The public form: u32 bits, N and E at full width or E as u16 length and
  // shortest bytes.
  std::string publicForm(bool variableE) const;
  // The public form with the full-width exponent, D at full width, the rest
  // at half width.
  std::string privateForm() const;
  // Reads privateForm() into key (a test failure if it does not read).
  void load(crypto::RsaPrivateKey& key) const;
  void loadPublic(crypto::RsaPublicKey& key) const;
};

// One key of a file with the (label, bytes) pairs that follow it.
struct KeyCases {
  VectorKey key;
  std::vector<std::pair<std::string, std::string>> cases;
};

// Files of "# Label:" lines followed by hexadecimal lines (the PKCS#1 and
// the OAEP vector files): each key starts where a "Modulus" follows a
// "Private key" line.
std::vector<KeyCases> readKeyCases(const std::string& relPath);

// A number at exactly n bytes, left-padded with zeros (or cut from the left
// where it has more leading zeros).
std::string fixedWidth(const std::string& number, size_t n);

}  // namespace cryptotest

#endif
