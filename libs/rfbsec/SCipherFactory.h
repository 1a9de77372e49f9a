// A cipher-suite factory that registers itself with a registry for as long
// as it lives.

#ifndef LIBS_RFBSEC_SCIPHERFACTORY_H
#define LIBS_RFBSEC_SCIPHERFACTORY_H

#include "libs/rfb/CipherSuiteRecord.h"
#include "libs/rfb/SCipherFactory.h"

namespace rfbsec {

class SCipherFactoryMgr;

class SCipherFactory : public rfb::SCipherFactory {
public:
  // Registers under each id that is not 0 when registry is set.
  SCipherFactory(SCipherFactoryMgr* registry, int firstId, int secondId);
  SCipherFactory(const SCipherFactory&) = delete;
  SCipherFactory& operator=(const SCipherFactory&) = delete;
  // Removes every id of the registry that still names this factory.
  ~SCipherFactory() override;
  // Whether the suite may be used with the records the client sent.
  virtual bool accepts(int suite, const rfb::CipherSuiteRecordList& clientRecords,
                       rfb::SConnection* conn);

  SCipherFactoryMgr* registry;
};

}  // namespace rfbsec

#endif
