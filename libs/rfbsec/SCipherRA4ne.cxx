/*
 * Starts with encrypted records and gives up encryption after login. authComplete moves the
 * outgoing direction to level 2, and checkLevel decides whether that level is acceptable; both
 * consult the connection's state before they allow it.
 */
#include "libs/rfbsec/SCipherRA4ne.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnection.h"

namespace rfbsec {

namespace {

const int levelAesGcm = 1;
const int levelIntegrityOnly = 2;

}  // namespace

SCipherRA4ne::SCipherRA4ne(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
                           crypto::RsaPrivateKeyGetter* keyProvider)
  : SCipherRA4Base(suite, conn, secVerifier, keyProvider), recordLayer(conn, true)
{
}

SCipherRA4ne::~SCipherRA4ne() {}

void SCipherRA4ne::setIncomingKeys()
{
  recordLayer.setIncomingKeys(core);
}

void SCipherRA4ne::setOutgoingKeys()
{
  recordLayer.setOutgoingKeys(core);
}

// These states follow authentication in the RFB handshake; a state that is not listed counts as
// not authenticated.
bool SCipherRA4ne::authenticated() const
{
  int state = conn->state;
  return state == rfb::SConnection::RFBSTATE_CLIENT_INIT ||
         state == rfb::SConnection::RFBSTATE_INIT_EXTS ||
         state == rfb::SConnection::RFBSTATE_RUNNING;
}

void SCipherRA4ne::authComplete()
{
  // A call made too early is a mistake in the server itself, so it fails an assertion, whereas
  // checkLevel reports a protocol error.
  if (!authenticated())
    plat::failAssertion(plat::AssertionFail("conn->authenticated()", __FILE__, __LINE__));
  core.changeOutgoingLevel(levelIntegrityOnly);
}

void SCipherRA4ne::checkLevel(int level)
{
  if (level == levelAesGcm)
    return;
  // A level such as 0 or 3 is refused whatever the state; only level 2 goes on to the test below.
  if (level != levelIntegrityOnly)
    throw rfb::ProtocolError("invalid level");
  if (!authenticated())
    throw rfb::ProtocolError("cannot drop encryption yet");
}

void SCipherRA4ne::serializeLayer(rdr::OutStream& os)
{
  recordLayer.serialize(os);
}

void SCipherRA4ne::unserializeLayer(rdr::InStream& is)
{
  recordLayer.unserialize(is);
}

}  // namespace rfbsec
