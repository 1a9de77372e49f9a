// The cipher suites RA4_128 and RA4_256: the RA4 key exchange with AES-GCM
// records of the suite's key size in both directions.

#ifndef LIBS_RFBSEC_SCIPHERRA4_H
#define LIBS_RFBSEC_SCIPHERRA4_H

#include "libs/rfbsec/CipherAesGcm.h"
#include "libs/rfbsec/SCipherRA4Base.h"

namespace rfbsec {

class SCipherRA4 : public SCipherRA4Base {
public:
  // secVerifier may be null; neither it nor keyProvider is owned. Nothing is
  // sent yet.
  SCipherRA4(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
             crypto::RsaPrivateKeyGetter* keyProvider);
  ~SCipherRA4() override;

  void setIncomingKeys() override;
  void setOutgoingKeys() override;

  CipherAesGcm recordLayer;

protected:
  void serializeLayer(rdr::OutStream& os) override;
  void unserializeLayer(rdr::InStream& is) override;
};

}  // namespace rfbsec

#endif
