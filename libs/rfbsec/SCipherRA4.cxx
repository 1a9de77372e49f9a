/*
 * Joins the shared RA4 exchange to an AES-GCM record layer. The base runs the handshake, and each
 * direction is keyed from the core by its own call, so the two can switch at different moments.
 */
#include "libs/rfbsec/SCipherRA4.h"

namespace rfbsec {

SCipherRA4::SCipherRA4(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
                       crypto::RsaPrivateKeyGetter* keyProvider)
  : SCipherRA4Base(suite, conn, secVerifier, keyProvider), recordLayer(suite, conn, true)
{
}

SCipherRA4::~SCipherRA4() {}

void SCipherRA4::setIncomingKeys()
{
  recordLayer.setIncomingKeys(core);
}

void SCipherRA4::setOutgoingKeys()
{
  recordLayer.setOutgoingKeys(core);
}

void SCipherRA4::serializeLayer(rdr::OutStream& os)
{
  recordLayer.serialize(os);
}

void SCipherRA4::unserializeLayer(rdr::InStream& is)
{
  recordLayer.unserialize(is);
}

}  // namespace rfbsec
