// The record layer of RA4_128 and RA4_256: AES-GCM with the suite's key size
// in both directions.

#ifndef LIBS_RFBSEC_CIPHERAESGCM_H
#define LIBS_RFBSEC_CIPHERAESGCM_H

#include "libs/rfbsec/CipherAesGcmBase.h"

namespace rfbsec {

class CipherAesGcm : public CipherAesGcmBase {
public:
  // Takes the connection's current streams as the plain ones.
  CipherAesGcm(int suite, rfb::SConnection* conn, bool isServer);
  ~CipherAesGcm() override;

  // Seals what is pending under the old key first.
  void setOutgoingKeys(rfb::CipherCore& core);
  // Only at a message boundary of the peer.
  void setIncomingKeys(rfb::CipherCore& core);

  // Both directions must have keys.
  void serialize(rdr::OutStream& os);
  void unserialize(rdr::InStream& is);

  int keyBytes;
};

}  // namespace rfbsec

#endif
