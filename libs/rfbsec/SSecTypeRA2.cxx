#include "libs/rfbsec/SSecTypeRA2.h"

namespace rfbsec {

SSecTypeRA2::SSecTypeRA2(int type_, rfb::SConnection* conn_, UserPasswdVerifier* verifier,
                         crypto::RsaPrivateKeyGetter* keyProvider,
                         rfb::SecVerifier* secVerifier)
  : SSecTypeRA2Base(type_, conn_, keyProvider, secVerifier),
    sm(&SSecTypeRA2::runKeyExchange), userPasswd(type_, conn_, verifier)
{
}

SSecTypeRA2::~SSecTypeRA2() {}

bool SSecTypeRA2::setState(State state)
{
  sm.setState(state);
  return true;
}

bool SSecTypeRA2::isDone()
{
  return !sm.getState();
}

bool SSecTypeRA2::runState()
{
  return sm.step(this, curIn);
}

bool SSecTypeRA2::keyExchangeDone()
{
  try {
    if (!userPasswd.processMsg())
      return false;
  } catch (rfb::ConnClose& e) {
    // A refused login waits until the keys are renewed or the streams are
    // plain again; any other error ends the connection now.
    deferFailure(e);
  }
  return setState(&SSecTypeRA2::afterAuthentication);
}

void SSecTypeRA2::serialize(rdr::OutStream& out)
{
  if (!isDone())
    plat::failAssertion(plat::AssertionFail("inDoneState()", __FILE__, __LINE__));
  SSecTypeRA2Base::serialize(out);
}

void SSecTypeRA2::unserialize(rdr::InStream& in)
{
  sm.setState(nullptr);
  SSecTypeRA2Base::unserialize(in);
}

}  // namespace rfbsec
