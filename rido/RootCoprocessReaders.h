// The root coprocess's message readers, one object for the coprocess's
// program and for whatever drives the coprocess as it runs (the fuzz
// target): created in the order in which the coprocess serves its messages,
// and destroyed in the reverse one, so that the printers added for the
// session go when the readers do.

#ifndef RIDO_ROOTCOPROCESSREADERS_H
#define RIDO_ROOTCOPROCESSREADERS_H

#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/sso/SAuthSSOFactory.h"
#include "libs/sso/SSecTypeSSOFactory.h"
#include "libs/sso/unix/RootCoprocessGss.h"
#include "libs/sso/unix/RootSecAcceptorFactory.h"
#include "libs/svr/RootCoprocessSec.h"
#include "libs/svr/unix/RootCoprocessUpc.h"
#include "rido/RootCoprocessPrinting.h"

namespace io {
class MsgIpc;
}

class RootCoprocessReaders {
public:
  // uid: the desktop owner's user ID, whose failures the blacklist counts
  // and whose printers the coprocess may change.
  RootCoprocessReaders(io::MsgIpc* channel, int uid);
  ~RootCoprocessReaders();
  RootCoprocessReaders(const RootCoprocessReaders&) = delete;
  RootCoprocessReaders& operator=(const RootCoprocessReaders&) = delete;

  // "UpcPam" and "UpcEtcPasswd", behind the blacklist.
  svr::UpcReaderList upcReaders;
  print::RootCoprocessPrinting printing;
  sso::RootCoprocessGss gss;
  // "UacPam".
  svr::UpcReaderList uacReaders;
  // "GetPublicKey", "SecIpc", "GeneratePrivateKey"; its verifier counts the
  // failures of uid, which is stored for it first.
  svr::RootCoprocessSec sec;
  // The security factories, each on the service's registries with its
  // verifier and key store, in this order:
  rfbsec::SCipherRA4neFactory ra4neCiphers;
  rfbsec::SSecTypeRA2Factory ra2Types;
  rfbsec::SCipherRA4Factory ra4Ciphers;
  // Single sign-on: "Kerberos" through the coprocess's own GSS acceptor,
  // for the SSO security types (with the password fall-back through the
  // service's verifier) and the RFB 5 method.
  sso::RootSecAcceptorFactory ssoAcceptors;
  sso::SSecTypeSSOFactory ssoTypes;
  sso::SAuthSSOFactory ssoMethod;
};

#endif
