/*
 * Registers under the single suite id 0x0204, the 0 standing for no second id, and makes ciphers
 * that borrow the factory's verifier and key provider.
 */
#include "libs/rfbsec/SCipherRA4neFactory.h"

#include "libs/rfbsec/SCipherRA4ne.h"

namespace rfbsec {

SCipherRA4neFactory::SCipherRA4neFactory(SCipherFactoryMgr* registry, rfb::SecVerifier* secVerifier_,
                                 crypto::RsaPrivateKeyGetter* keyProvider_)
  : SCipherFactory(registry, 0x0204, 0), secVerifier(secVerifier_), keyProvider(keyProvider_)
{
}

SCipherRA4neFactory::~SCipherRA4neFactory() {}

rfb::SCipher* SCipherRA4neFactory::create(int suite, rfb::SConnection* conn)
{
  return new SCipherRA4ne(suite, conn, secVerifier, keyProvider);
}

}  // namespace rfbsec
