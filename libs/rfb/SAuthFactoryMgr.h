// The registry of authentication methods that a server connection offers.

#ifndef LIBS_RFB_SAUTHFACTORYMGR_H
#define LIBS_RFB_SAUTHFACTORYMGR_H

#include <set>

#include "lib1/plat/String.h"
#include "libs/rfb/SAuthFactory.h"

namespace rfb {

class SSession;
class U16List;

class SAuthFactoryMgr : public SAuthFactory {
public:
  // Appends the methods that may be offered, in offer order.
  virtual void listMethods(U16List& out, const std::set<plat::String>& connectionFlags) = 0;
  // A new session to use without any method, or null (the default). One
  // that allows access completes authentication without an offer.
  virtual SSession* preAuthenticatedSession(const std::set<plat::String>& connectionFlags);
};

}  // namespace rfb

#endif
