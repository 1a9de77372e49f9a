// Parties of the key store tests: requesters that keep what they are given,
// a progress listener that records its calls, and the key size that keeps
// generation quick.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_KEYSTOREFIXTURES_H
#define TESTS_LIB2_CRYPTO_SUPPORT_KEYSTOREFIXTURES_H

#include <string>
#include <vector>

#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStore.h"

namespace cryptotest {

// The private form of a key, as bytes.
std::string privateBytes(const crypto::RsaPrivateKey& key);

// Keeps the private form of every key it receives; appends its name to a
// shared log of arrivals; throws after recording when told to.
class Requester : public crypto::RsaKeyRequestCallback {
public:
  Requester(const char* name, std::vector<std::string>* arrivals = nullptr)
      : name(name), arrivals(arrivals), throwText(nullptr)
  {
  }
  void keyReady(crypto::RsaPrivateKey& key) override;

  std::string name;
  std::vector<std::string>* arrivals;
  std::vector<std::string> keys;
  const char* throwText;
};

class Progress : public crypto::RsaPrivateKeyStore::Callback {
public:
  void generatingKey(bool inProgress) override { calls.push_back(inProgress); }
  std::vector<bool> calls;
};

// Sets RsaModulusBits for the life of the object.
class ModulusBits {
public:
  explicit ModulusBits(int bits);
  ~ModulusBits();
};

}  // namespace cryptotest

#endif
