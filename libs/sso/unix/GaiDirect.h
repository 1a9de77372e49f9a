// The GSS acceptor that calls the GSSAPI library in this process.

#ifndef LIBS_SSO_UNIX_GAIDIRECT_H
#define LIBS_SSO_UNIX_GAIDIRECT_H

#include <cstdint>
#include <map>
#include <memory>

#include "libs/sso/unix/GssAcceptorImpl.h"

namespace plat {
class StringParameter;
}

namespace sso {

class GssContext;

class GaiDirect : public GssAcceptorImpl {
public:
  GaiDirect();
  // Destroys the contexts still open.
  ~GaiDirect() override;
  GaiDirect(const GaiDirect&) = delete;
  GaiDirect& operator=(const GaiDirect&) = delete;

  // Binds the library for the new context; a failure uses up no id. Ids
  // count from 1 and are never reused within one object.
  int newContext() override;
  // An unknown id throws plat::AssertionFail and changes nothing.
  void deleteContext(int id) override;
  bool process(int id, int tokenLen, const unsigned char* token, plat::MBuf<unsigned char>& out,
               plat::String& principal, plat::String& user,
               std::vector<plat::String>& messages) override;

  // The server's own principal: KerberosPrincipalName with HOSTNAME (the
  // machine's host name) and environment variables expanded, new[] for the
  // caller. A variable found in neither throws.
  static char* hostPrincipalName();

  std::map<uint32_t, std::unique_ptr<GssContext> > contexts;
  uint32_t nextId;
};

// The parameter KerberosPrincipalName.
plat::StringParameter& kerberosPrincipalName();

// From now on getGssAcceptorImpl makes a GaiDirect in this process when it
// has no coprocess link.
void useGaiDirect();

}  // namespace sso

#endif
