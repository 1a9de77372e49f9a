/*
 * Prepares the five offer lists and the factories that rebuild their entries. The constructor
 * fills the lists, setSecTypes may then replace the two security-type lists, and writeOffers
 * serialises what they hold at that moment, so a replacement has to come first.
 */
#include "standin-core/StandinSecurity.h"

#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/SecTypes.h"

namespace {

// The authentication methods: single sign-on first, so that a client with
// a ticket is not asked for a password.
const int authUserPasswd = 1;
const int authSSO = 4;

}  // namespace

// The factories are given pointers to secTypes and ciphers, so the registries must stay declared
// before them: they are then built first and destroyed last.
StandinSecurity::StandinSecurity()
  : ra2(&secTypes, nullptr, nullptr, nullptr), ra4neCiphers(&ciphers, nullptr, nullptr),
    ra4Ciphers(&ciphers, nullptr, nullptr), ssoTypes(&secTypes, nullptr, nullptr, nullptr, nullptr)
{
  secTypes.allow256 = ciphers.allow256 = true;
  secTypes.handoverOnly = ciphers.handoverOnly = true;
  rfb::U16List types;
  rfb::parseSecTypes("SSOr,SSOne,RA2r,RA2ne", types);
  setSecTypes(types);
  ciphers.offers = {rfb::cipherSuiteNum("RA4_256"), rfb::cipherSuiteNum("RA4_128"),
                    rfb::cipherSuiteNum("RA4ne_128")};
  auths.offers = auths.skipAuthOffers = rfb::U16List{authSSO, authUserPasswd};
}

StandinSecurity::~StandinSecurity() {}

void StandinSecurity::setSecTypes(const rfb::U16List& types)
{
  secTypes.offers = secTypes.skipAuthOffers = types;
}

void StandinSecurity::writeOffers(rdr::OutStream* out) const
{
  secTypes.offers.write(*out);
  secTypes.skipAuthOffers.write(*out);
  ciphers.offers.write(*out);
  auths.offers.write(*out);
  auths.skipAuthOffers.write(*out);
}
