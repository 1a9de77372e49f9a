// The single sign-on security types of RFB 3 and 4 (SSO, SSOr and SSOne,
// 128 and 256 bits): the RA2 key exchange, then single sign-on inside the
// encrypted streams, falling back to a user name and password when no
// package succeeds, then the closing steps of the base.
//
// Inside the streams: server U8 1 (the single sign-on version); client U8
// version (only 1), U32 package count (1 to 1023) and that many short
// strings. Per package tried, server: name, U8 1 when no principal is
// announced (else 0 and the principal); then client tokens (U16 length and
// bytes, 0xFFFF gives the package up), reply tokens (U16 length and bytes),
// U16 0 for success or U16 0xFFFF for a failure of the package. The
// fall-back is an empty short string from the server, answered by the user
// name and password as short strings.

#ifndef LIBS_SSO_SSECTYPESSO_H
#define LIBS_SSO_SSECTYPESSO_H

#include <vector>

#include "lib1/rdr/StateMachine.h"
#include "lib2/crypto/mbedtls/BigNum.h"
#include "libs/rfbsec/SSecTypeRA2Base.h"
#include "libs/sso/detail/PackageTries.h"

namespace rfbsec {
class UserPasswdVerifier;
}

namespace sso {

class AcceptorFactory;

class SSecTypeSSO : public rfbsec::SSecTypeRA2Base {
public:
  // None of the pointers is owned; verifier and secVerifier may be null.
  SSecTypeSSO(int type, rfb::SConnection* conn, AcceptorFactory* acceptorFactory,
              rfbsec::UserPasswdVerifier* verifier, crypto::RsaPrivateKeyGetter* keyProvider,
              rfb::SecVerifier* secVerifier);
  ~SSecTypeSSO() override;

  // The state of the base, once every step has run (a fatal assertion
  // otherwise).
  void serialize(rdr::OutStream& out) override;
  // On a type fresh from the factory, before any traffic.
  void unserialize(rdr::InStream& in) override;
  bool setState(State state) override;
  bool isDone() override;
  bool runState() override;
  bool keyExchangeDone() override;
  // A token under way and the packages still to try.
  long heldBytes() const override;

  rdr::StateMachine<SSecTypeRA2Base> sm;
  int clientPackageCount;
  std::vector<plat::String> serverPackages;
  detail::PackageTries tries;
  crypto::ByteReader tokenReader;
  AcceptorFactory* acceptorFactory;
  rfbsec::UserPasswdVerifier* verifier;

private:
  bool readVersion();
  bool readPackageCount();
  bool readPackages();
  bool tryNextPackage();
  bool readTokenLength();
  bool processToken();
  bool requestUserPasswd();
  bool verifyUserPasswd();
  // The connection's session for these credentials; a refusal raises.
  void checkUserPasswd(const char* user, const char* password);
};

}  // namespace sso

#endif
