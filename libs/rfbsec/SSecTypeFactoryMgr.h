// The registry of security types: the registered factories, filtered by
// the offer lists, by policy and by the connection's flags.

#ifndef LIBS_RFBSEC_SSECTYPEFACTORYMGR_H
#define LIBS_RFBSEC_SSECTYPEFACTORYMGR_H

#include <map>

#include "libs/rfb/SSecTypeFactoryMgr.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/ConnectionFlags.h"

namespace rfbsec {

class SSecTypeFactory;
class UserPasswdVerifier;

class SSecTypeFactoryMgr : public rfb::SSecTypeFactoryMgr {
public:
  SSecTypeFactoryMgr();
  SSecTypeFactoryMgr(const SSecTypeFactoryMgr&) = delete;
  SSecTypeFactoryMgr& operator=(const SSecTypeFactoryMgr&) = delete;
  // Raises plat::Exception "Security type %d not supported" unless the type
  // passes the filter and is in the list chosen by the connection's flags.
  rfb::SSecType* create(int type, rfb::SConnection* conn) override;
  rfb::SSecType* create(int type, rfb::SConnection* conn, const ConnectionFlags& flags);
  ~SSecTypeFactoryMgr() override;
  void listSecTypes(rfb::U16List& out, const ConnectionFlags& flags) override;

  // Null erases the id.
  void add(int type, rfbsec::SSecTypeFactory* factory);
  void removeFactory(const rfbsec::SSecTypeFactory* factory);
  // The registered factory when the type may be used with these flags.
  rfbsec::SSecTypeFactory* getFactory(int type, const ConnectionFlags& flags) const;
  const rfb::U16List& chosenOffers(const ConnectionFlags& flags) const;
  bool passwordOptional();
  bool usesVerifier(const UserPasswdVerifier* verifier);

  rfb::U16List offers;
  rfb::U16List skipAuthOffers;
  // Whether 256-bit encryption may be offered.
  bool allow256;
  // Only the types whose state can move to another process.
  bool handoverOnly;

private:
  std::map<int, rfbsec::SSecTypeFactory*> factories;
};

}  // namespace rfbsec

#endif
