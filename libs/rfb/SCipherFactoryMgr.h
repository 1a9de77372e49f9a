// The registry of cipher suites that a server connection offers.

#ifndef LIBS_RFB_SCIPHERFACTORYMGR_H
#define LIBS_RFB_SCIPHERFACTORYMGR_H

#include <set>

#include "lib1/plat/String.h"
#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/SCipherFactory.h"
#include "libs/rfb/U16List.h"

namespace rfb {

class SCipherFactoryMgr : public SCipherFactory {
public:
  // Appends the suites that may be offered, in the server's order of
  // preference.
  virtual void listSuites(U16List& out, const std::set<plat::String>& connectionFlags) = 0;
  // Whether a listed suite may be used with the records the client sent;
  // by default every one may.
  virtual bool suiteUsable(int suite, const CipherSuiteRecordList& clientRecords,
                           SConnection* conn);
  // Replaces out by the suites listed for conn that are usable with the
  // client's records, in the server's order.
  void getUsableSuites(U16List& out, const CipherSuiteRecordList& clientRecords,
                       SConnection* conn);
};

}  // namespace rfb

#endif
