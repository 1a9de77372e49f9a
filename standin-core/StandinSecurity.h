// What the stand-in core offers to RFB clients, and the registries through
// which it rebuilds the security state that the root coprocess hands back.
//
// The coprocess runs the security phase: the core only names the security
// types, cipher suites and authentication methods that it lets the
// coprocess offer ("SecIpc" carries the five lists), and needs a factory
// for each of them to rebuild a connection afterwards. Its registries
// therefore list exactly what it offers, filtered as the coprocess filters
// (256-bit types allowed, hand-over types only). Its cipher-suite factories
// only rebuild suites from their state: the key exchange, and with it the
// private key, stays in the coprocess.

#ifndef STANDIN_CORE_STANDINSECURITY_H
#define STANDIN_CORE_STANDINSECURITY_H

#include "libs/rfb/U16List.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/sso/SSecTypeSSOFactory.h"

namespace rdr {
class OutStream;
}

class StandinSecurity {
public:
  // The default offer: every security type that can be handed over and
  // that the coprocess offers, the RA4 cipher suites, and the single
  // sign-on and user-name-and-password methods.
  StandinSecurity();
  ~StandinSecurity();
  StandinSecurity(const StandinSecurity&) = delete;
  StandinSecurity& operator=(const StandinSecurity&) = delete;

  // Replaces the security types offered, normal and "skipAuth" alike.
  void setSecTypes(const rfb::U16List& types);
  // The five lists of "SecIpc", in their order.
  void writeOffers(rdr::OutStream* out) const;

  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SAuthFactoryMgr auths;
  // Only rebuild types from their state: they need no verifier, no key and
  // no single sign-on packages, which stay with the coprocess.
  rfbsec::SSecTypeRA2Factory ra2;
  rfbsec::SCipherRA4neFactory ra4neCiphers;
  rfbsec::SCipherRA4Factory ra4Ciphers;
  sso::SSecTypeSSOFactory ssoTypes;
};

#endif
