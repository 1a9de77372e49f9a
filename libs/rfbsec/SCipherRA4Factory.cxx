/*
 * Registers one factory under the two suite ids 0x0202 and 0x0303 and passes the requested one to
 * the new cipher, which borrows the factory's verifier and key provider.
 */
#include "libs/rfbsec/SCipherRA4Factory.h"

#include "libs/rfbsec/SCipherRA4.h"

namespace rfbsec {

SCipherRA4Factory::SCipherRA4Factory(SCipherFactoryMgr* registry, rfb::SecVerifier* secVerifier_,
                                 crypto::RsaPrivateKeyGetter* keyProvider_)
  : SCipherFactory(registry, 0x0202, 0x0303), secVerifier(secVerifier_), keyProvider(keyProvider_)
{
}

SCipherRA4Factory::~SCipherRA4Factory() {}

rfb::SCipher* SCipherRA4Factory::create(int suite, rfb::SConnection* conn)
{
  return new SCipherRA4(suite, conn, secVerifier, keyProvider);
}

}  // namespace rfbsec
