#include "libs/rfb/SCipherFactoryMgr.h"

#include <algorithm>

#include "libs/rfb/SConnection.h"

namespace rfb {

bool SCipherFactoryMgr::suiteUsable(int, const CipherSuiteRecordList&, SConnection*)
{
  return true;
}

void SCipherFactoryMgr::getUsableSuites(U16List& out, const CipherSuiteRecordList& clientRecords,
                                        SConnection* conn)
{
  // Whatever out held before is not a suite of this registry.
  out.clear();
  listSuites(out, conn->connectionFlags());
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](int suite) { return !suiteUsable(suite, clientRecords, conn); }),
            out.end());
}

}  // namespace rfb
