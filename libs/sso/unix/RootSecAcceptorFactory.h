// The root coprocess's single sign-on packages: "Kerberos" alone, accepted
// by the coprocess's own GSS acceptor and granted only to an account that
// the PAM account rules admit.

#ifndef LIBS_SSO_UNIX_ROOTSECACCEPTORFACTORY_H
#define LIBS_SSO_UNIX_ROOTSECACCEPTORFACTORY_H

#include "libs/sso/Acceptor.h"
#include "libs/sso/AcceptorFactory.h"
#include "libs/sso/unix/GaiDirect.h"

namespace sso {

class RootSecAcceptorFactory : public AcceptorFactory {
public:
  // One GSS context from creation to destruction.
  class RootGssAcceptor : public Acceptor {
  public:
    // Opens the context; a library that cannot be bound raises its error.
    explicit RootGssAcceptor(GaiDirect* gai);
    // Deletes the context; a failure to do so is dropped.
    ~RootGssAcceptor() override;
    // KerberosPrincipalName, expanded.
    plat::String principalName() override;
    // GSS errors pass on unchanged. A completed exchange whose local
    // account the PAM account rules refuse raises rfb::AuthFailure with
    // "sso_auth_login_denied"; an admitted one yields a session for the
    // local account (not the principal) with the standard rights.
    rfb::SSession* process(int length, const unsigned char* token,
                           plat::MBuf<unsigned char>& reply) override;

    GaiDirect* gai;  // the factory's
    unsigned int contextId;
  };

  RootSecAcceptorFactory();
  // Destroys the contexts still open.
  ~RootSecAcceptorFactory() override;

  std::vector<plat::String> getPackages() override;
  // Only "Kerberos", byte for byte; any other name raises
  // "Unknown package \"%s\"".
  Acceptor* createAcceptor(const char* package) override;

  GaiDirect gai;
};

}  // namespace sso

#endif
