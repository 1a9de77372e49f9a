// Makes authentication method 1 (user name and password) for the verifier
// that it was given, and offers it with what that verifier requires.

#ifndef LIBS_RFBSEC_SAUTHUSERPASSWDFACTORY_H
#define LIBS_RFBSEC_SAUTHUSERPASSWDFACTORY_H

#include "libs/rfbsec/SAuthFactory.h"

namespace rfbsec {

class SAuthUserPasswdFactory : public SAuthFactory {
public:
  // Registers under method 1.
  SAuthUserPasswdFactory(SAuthFactoryMgr* registry, UserPasswdVerifier* verifier);

  // The client's choice data is not used.
  rfb::SAuth* create(int method, rfb::SConnection* conn, rfb::ByteRange offer) override;
  // The offer data: whether a user name is required, then whether a
  // password is, a byte each (0 or 1); always offered.
  bool prepareOffer(int method, rfb::SConnection* conn, rdr::OutStream& offerData) override;
  bool passwordOptional() override;
  // Only the factory's own verifier.
  bool usesVerifier(const UserPasswdVerifier* other) override;

  // Not owned.
  UserPasswdVerifier* verifier;
};

}  // namespace rfbsec

#endif
