// The parties of the RA2 benchmarks: RSA keys generated when the program
// starts, a key provider that answers at once, and a verifier of one
// account ("alice", password "wonderland").

#ifndef BENCH_RA2PARTIES_H
#define BENCH_RA2PARTIES_H

#include <cstring>
#include <string>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/String.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace benchra2 {

class Keeper : public crypto::RsaKeyRequestCallback {
public:
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

inline void generate(crypto::RsaPrivateKey& key, int bits)
{
  plat::Configuration::global().setParam("RsaModulusBits", std::to_string(bits).c_str(), 50);
  Keeper keeper;
  crypto::RsaPrivateKey generator;
  generator.generate(&keeper, false);
  key = keeper.key;
}

class Provider : public crypto::RsaPrivateKeyGetter {
public:
  explicit Provider(crypto::RsaPrivateKey& k) : k(k) {}
  void getKey(crypto::RsaKeyRequestCallback* r, bool) override { r->keyReady(k); }
  void cancelRequest(crypto::RsaKeyRequestCallback*) override {}
  crypto::RsaPrivateKey& k;
};

class Session : public rfb::SSession {
public:
  explicit Session(const char* user) { name = plat::strDup(user); }
  bool accessAllowed() override { return true; }
};

class Verifier : public rfbsec::UserPasswdVerifier {
public:
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  rfb::SSession* verify(rfb::SConnection*, const char* user, const char* password) override
  {
    return std::strcmp(user, "alice") == 0 && std::strcmp(password, "wonderland") == 0
               ? new Session(user)
               : nullptr;
  }
};

}  // namespace benchra2

#endif
