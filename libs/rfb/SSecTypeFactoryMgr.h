// The registry of security types that a server connection offers.

#ifndef LIBS_RFB_SSECTYPEFACTORYMGR_H
#define LIBS_RFB_SSECTYPEFACTORYMGR_H

#include <set>

#include "lib1/plat/String.h"
#include "libs/rfb/SSecTypeFactory.h"

namespace rfb {

class U16List;

class SSecTypeFactoryMgr : public SSecTypeFactory {
public:
  // Appends the types that may be offered on a connection with these flags,
  // in offer order.
  virtual void listSecTypes(U16List& out, const std::set<plat::String>& connectionFlags) = 0;
};

}  // namespace rfb

#endif
