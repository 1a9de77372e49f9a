// The source of the single sign-on packages that a server supports and of
// one acceptor per attempted package.

#ifndef LIBS_SSO_ACCEPTORFACTORY_H
#define LIBS_SSO_ACCEPTORFACTORY_H

#include <vector>

#include "lib1/plat/String.h"

namespace sso {

class Acceptor;

class AcceptorFactory {
public:
  AcceptorFactory() {}
  AcceptorFactory(const AcceptorFactory&) = delete;
  AcceptorFactory& operator=(const AcceptorFactory&) = delete;
  virtual ~AcceptorFactory() {}

  // The package names in the server's order of preference.
  virtual std::vector<plat::String> getPackages() = 0;
  // A new acceptor owned by the caller; raises plat::Exception for a
  // package it does not support.
  virtual Acceptor* createAcceptor(const char* package) = 0;
};

}  // namespace sso

#endif
