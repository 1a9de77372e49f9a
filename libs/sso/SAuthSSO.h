// RFB 5 authentication method 4: single sign-on in authentication messages
// (type 24), one package after another, without a password fall-back.
//
// Client: U16 count and that many short strings, its packages. Per package
// tried, server: the package name, U8 1 when no principal is announced
// (else 0 and the principal as a short string); then client tokens (U16
// length and bytes, 0xFFFF gives the package up), answered by reply tokens
// (U16 length and bytes), U16 0 for success or U16 0xFFFF for a failure of
// the package. An empty short string ends the attempt without a session.
// The client's list is read a name at a time, and may hold as many names as
// the security types allow (1023).

#ifndef LIBS_SSO_SAUTHSSO_H
#define LIBS_SSO_SAUTHSSO_H

#include <vector>

#include "lib1/plat/String.h"
#include "lib1/rdr/StateMachine.h"
#include "lib2/crypto/mbedtls/BigNum.h"
#include "libs/rfb/SAuth.h"
#include "libs/sso/detail/PackageTries.h"

namespace sso {

class AcceptorFactory;

class SAuthSSO : public rfb::SAuth {
public:
  SAuthSSO(rfb::SConnection* conn, AcceptorFactory* acceptorFactory);
  ~SAuthSSO() override;

  bool processMsg() override;
  // A token under way and the packages still to try.
  long heldBytes() const override;

  AcceptorFactory* acceptorFactory;  // not owned
  rdr::StateMachine<SAuthSSO> sm;
  detail::PackageTries tries;
  crypto::ByteReader tokenReader;
  // Names of the client's list still to read; -1 before its count.
  int clientPackagesLeft;
  std::vector<plat::String> serverPackages;

private:
  bool readClientPackages();
  bool processToken();
  // Announces the next package, or ends the attempt when none is left.
  void tryNextPackage();
  // Sends one message 24 with a U16 body.
  void sendU16(int value, bool flush);
  void finish();
};

}  // namespace sso

#endif
