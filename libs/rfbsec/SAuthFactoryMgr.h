// The registry of authentication methods: the registered factories that
// the offer list chosen by the connection's flags names.

#ifndef LIBS_RFBSEC_SAUTHFACTORYMGR_H
#define LIBS_RFBSEC_SAUTHFACTORYMGR_H

#include <map>

#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/ConnectionFlags.h"

namespace rfbsec {

class SAuthFactory;
class SessionProvider;
class UserPasswdVerifier;

class SAuthFactoryMgr : public rfb::SAuthFactoryMgr {
public:
  SAuthFactoryMgr();
  SAuthFactoryMgr(const SAuthFactoryMgr&) = delete;
  SAuthFactoryMgr& operator=(const SAuthFactoryMgr&) = delete;
  // Raises plat::Exception "Auth method %d not supported" unless a factory
  // is registered and the method is in the chosen list.
  rfb::SAuth* create(int method, rfb::SConnection* conn, rfb::ByteRange offer) override;
  rfb::SAuth* create(int method, rfb::SConnection* conn, rfb::ByteRange offer,
                     const ConnectionFlags& flags);
  bool prepareOffer(int method, rfb::SConnection* conn, rdr::OutStream& offerData) override;
  ~SAuthFactoryMgr() override;
  void listMethods(rfb::U16List& out, const ConnectionFlags& flags) override;
  rfb::SSession* preAuthenticatedSession(const ConnectionFlags& flags) override;

  // Null erases the id.
  void add(int method, rfbsec::SAuthFactory* factory);
  void removeFactory(const rfbsec::SAuthFactory* factory);
  rfbsec::SAuthFactory* getFactory(int method) const;
  const rfb::U16List& chosenOffers(const ConnectionFlags& flags) const;
  bool isPreAuthenticated(const ConnectionFlags& flags) const;
  bool passwordOptional();
  bool usesVerifier(const UserPasswdVerifier* verifier);

  rfb::U16List offers;
  rfb::U16List skipAuthOffers;
  bool preAuthenticated;
  bool skipAuthPreAuthenticated;
  SessionProvider* sessionProvider;  // not owned

private:
  std::map<int, rfbsec::SAuthFactory*> factories;
};

}  // namespace rfbsec

#endif
