// The registry of cipher suites: the registered factories, filtered by the
// offer list, by policy and by the connection's flags.

#ifndef LIBS_RFBSEC_SCIPHERFACTORYMGR_H
#define LIBS_RFBSEC_SCIPHERFACTORYMGR_H

#include <map>

#include "libs/rfb/SCipherFactoryMgr.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/ConnectionFlags.h"

namespace rfbsec {

class SCipherFactory;

class SCipherFactoryMgr : public rfb::SCipherFactoryMgr {
public:
  SCipherFactoryMgr();
  SCipherFactoryMgr(const SCipherFactoryMgr&) = delete;
  SCipherFactoryMgr& operator=(const SCipherFactoryMgr&) = delete;
  // Raises plat::Exception "Cipher suite %d not supported" unless the suite
  // passes the filter and is offered.
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override;
  rfb::SCipher* create(int suite, rfb::SConnection* conn, const ConnectionFlags& flags);
  ~SCipherFactoryMgr() override;
  void listSuites(rfb::U16List& out, const ConnectionFlags& flags) override;
  bool suiteUsable(int suite, const rfb::CipherSuiteRecordList& clientRecords,
                   rfb::SConnection* conn) override;

  // Null erases the id.
  void add(int suite, rfbsec::SCipherFactory* factory);
  void removeFactory(const rfbsec::SCipherFactory* factory);
  // The registered factory when the suite may be used with these flags.
  rfbsec::SCipherFactory* getFactory(int suite, const ConnectionFlags& flags) const;
  // Whether any suite is offered on a transport that is secure already.
  static bool hasSecureTransportSuites(SCipherFactoryMgr* registry);

  rfb::U16List offers;
  bool allow256;
  bool handoverOnly;

private:
  std::map<int, rfbsec::SCipherFactory*> factories;
};

}  // namespace rfbsec

#endif
