/*
 * Turns private keys into bytes that tests can compare, and sets the modulus size at priority 50
 * for one scope.
 */
#include "tests/lib2/crypto/support/KeyStoreFixtures.h"

#include <gtest/gtest.h>

#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"

namespace cryptotest {

std::string privateBytes(const crypto::RsaPrivateKey& key)
{
  rdr::MemOutStream out;
  key.writePrivate(&out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

void Requester::keyReady(crypto::RsaPrivateKey& key)
{
  // The bytes are the requester's own copy, so they can still be compared once the key object is
  // gone.
  keys.push_back(privateBytes(key));
  if (arrivals)
    arrivals->push_back(name);
  if (throwText)
    throw plat::Exception(throwText);
}

ModulusBits::ModulusBits(int bits)
{
  EXPECT_TRUE(plat::Configuration::global().setParam("RsaModulusBits",
                                                      std::to_string(bits).c_str(), 50));
}

ModulusBits::~ModulusBits()
{
  // Clears the same priority, 50, that the constructor set.
  crypto::rsaModulusBits.unset(50, false);
}

}  // namespace cryptotest
