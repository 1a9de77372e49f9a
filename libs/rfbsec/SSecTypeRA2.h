// The RA2 security types (RA2, RA2r and RA2ne, each with 128 and 256 bits):
// the RA2 key exchange, then the user-name-and-password step inside the
// encrypted streams, then the closing steps of the base.

#ifndef LIBS_RFBSEC_SSECTYPERA2_H
#define LIBS_RFBSEC_SSECTYPERA2_H

#include "lib1/rdr/StateMachine.h"
#include "libs/rfbsec/SSecTypeRA2Base.h"
#include "libs/rfbsec/SSecTypeUserPasswd.h"

namespace rfbsec {

class SSecTypeRA2 : public SSecTypeRA2Base {
public:
  // None of the pointers is owned; secVerifier may be null.
  SSecTypeRA2(int type, rfb::SConnection* conn, UserPasswdVerifier* verifier,
              crypto::RsaPrivateKeyGetter* keyProvider, rfb::SecVerifier* secVerifier);
  ~SSecTypeRA2() override;

  // Only once the type has finished (a fatal assertion otherwise).
  void serialize(rdr::OutStream& out) override;
  // On a type fresh from the factory, before any traffic.
  void unserialize(rdr::InStream& in) override;
  bool setState(State state) override;
  bool isDone() override;
  bool runState() override;
  bool keyExchangeDone() override;

  rdr::StateMachine<SSecTypeRA2Base> sm;
  SSecTypeUserPasswd userPasswd;
};

}  // namespace rfbsec

#endif
