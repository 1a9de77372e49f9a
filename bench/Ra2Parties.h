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
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace benchra2 {

class Keeper : public crypto::RsaKeyRequestCallback {
public:
  // Copies by assignment, so generate can read the key after the callback has ended.
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

inline void generate(crypto::RsaPrivateKey& key, int bits)
{
  // This changes the process-wide setting, which later key generations will see too.
  plat::Configuration::global().setParam("RsaModulusBits", std::to_string(bits).c_str(), 50);
  Keeper keeper;
  crypto::RsaPrivateKey generator;
  generator.generate(&keeper, false);
  key = keeper.key;
}

class Provider : public crypto::RsaPrivateKeyGetter {
public:
  // Holds a reference, so the key has to outlive the provider.
  explicit Provider(crypto::RsaPrivateKey& k) : k(k) {}
  // The callback runs before getKey returns, which leaves cancelRequest nothing to cancel.
  void getKey(crypto::RsaKeyRequestCallback* r, bool) override { r->keyReady(k); }
  void cancelRequest(crypto::RsaKeyRequestCallback*) override {}
  crypto::RsaPrivateKey& k;
};

class Session : public rfb::SSession {
public:
  // Duplicates the name, so the session does not depend on the caller's string.
  explicit Session(const char* user) { name = plat::strDup(user); }
  bool accessAllowed() override { return true; }
};

class Verifier : public rfbsec::UserPasswdVerifier {
public:
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  // A match gives a newly allocated session, which passes to the caller; a wrong name or password
  // gives null.
  rfb::SSession* verify(rfb::SConnection*, const char* user, const char* password) override
  {
    return std::strcmp(user, "alice") == 0 && std::strcmp(password, "wonderland") == 0
               ? new Session(user)
               : nullptr;
  }
};

// 2048-bit keys, each generated once: call both before any timing.
inline crypto::RsaPrivateKey& serverKey()
{
  static crypto::RsaPrivateKey key;
  // The comma expression generates the key and then yields true, so the static's one-time
  // initialisation does the work. The key has to be declared above it.
  static bool made = (generate(key, 2048), true);
  (void)made;
  return key;
}

inline crypto::RsaPrivateKey& clientKey()
{
  static crypto::RsaPrivateKey key;
  static bool made = (generate(key, 2048), true);
  (void)made;
  return key;
}

// The server's registries, as the coprocess fills them for RA2.
struct Registries {
  // Members are built in declaration order, not in the order written here. The factory is declared
  // last, so the members whose addresses it receives already exist, and it is destroyed before
  // them.
  Registries() : serverKeys(serverKey()), ra2(&types, &verifier, &serverKeys, nullptr)
  {
    types.allow256 = true;
    types.handoverOnly = true;
  }
  Verifier verifier;
  Provider serverKeys;
  rfbsec::SSecTypeFactoryMgr types;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  rfbsec::SSecTypeRA2Factory ra2;
};

}  // namespace benchra2

#endif
