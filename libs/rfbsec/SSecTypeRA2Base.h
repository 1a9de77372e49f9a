// The base of the RFB 3/4 security types that begin with the RA2 key
// exchange. It runs the exchange on the connection's plain streams, then
// moves the connection onto the exchange's AES-EAX streams for the derived
// type's own steps, and provides the closing steps they share: a renewal of
// both keys ("r" types), the return to plain streams ("ne" types), and a
// login failure that was held back until then. Only after the closing steps
// does a refused login end the connection, so that a client cannot tell a
// refusal from an accepted login before it has renewed the keys.
//
// The hand-over carries the state of both EAX streams for the types that
// keep encrypting, and nothing for the others.

#ifndef LIBS_RFBSEC_SSECTYPERA2BASE_H
#define LIBS_RFBSEC_SSECTYPERA2BASE_H

#include <memory>

#include "libs/rfb/ConnClose.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfbsec/SecTypeRA2.h"

namespace rfbsec {

class SSecTypeRA2Base : public rfb::SSecType {
public:
  // A step of a derived type: true when it moved on (through setState),
  // false when it needs more input.
  typedef bool (SSecTypeRA2Base::*State)();

  SSecTypeRA2Base(int type, rfb::SConnection* conn, crypto::RsaPrivateKeyGetter* keyProvider,
                  rfb::SecVerifier* secVerifier);
  ~SSecTypeRA2Base() override;

  // The peer's RSA public key in the fixed-width form; empty until the
  // exchange has decrypted the peer's nonce, and after a hand-over.
  rfb::ByteRange peerPublicKey() override;
  // Runs steps while they make progress; true once no step is left.
  bool processMsg() override;
  void unserialize(rdr::InStream& in) override;
  void serialize(rdr::OutStream& out) override;

  // Stores the next step (null: none left); returns true.
  virtual bool setState(State state) = 0;
  virtual bool isDone() = 0;
  // Runs the current step; false when it needs more input.
  virtual bool runState() = 0;
  // The derived type's first step after the exchange.
  virtual bool keyExchangeDone() = 0;

  SecTypeRA2 ra2;
  // The connection's streams before encryption; set once the exchange has
  // finished (or by the hand-over).
  rdr::InStream* plainIn;
  rdr::OutStream* plainOut;
  // The streams the steps use: the plain ones, then the EAX ones.
  rdr::InStream* curIn;
  rdr::OutStream* curOut;
  // A refused login, raised once the closing steps are done.
  std::unique_ptr<rfb::ConnClose> pendingFailure;

protected:
  // The steps shared with the single-sign-on types.
  bool runKeyExchange();
  bool afterAuthentication();
  bool sendRekeyNonce();
  bool readRekeyNonce();
  bool finish();
  // Keeps a failed login for finish, replacing an earlier one.
  void deferFailure(const rfb::ConnClose& failure);
};

}  // namespace rfbsec

#endif
