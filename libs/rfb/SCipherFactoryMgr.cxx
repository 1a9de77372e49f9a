#include "libs/rfb/SCipherFactoryMgr.h"

namespace rfb {

bool SCipherFactoryMgr::suiteUsable(int, const CipherSuiteRecordList&, SConnection*)
{
  return true;
}

}  // namespace rfb
