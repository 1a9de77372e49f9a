// What the RA4 cipher suites share: the RA4 key exchange driven through
// message 23, its result handed to the cipher core, and the hand-over of the
// peer's identity. Each suite adds its record layer, which the core keys
// through setOutgoingKeys and setIncomingKeys.

#ifndef LIBS_RFBSEC_SCIPHERRA4BASE_H
#define LIBS_RFBSEC_SCIPHERRA4BASE_H

#include "libs/rfb/SCipher.h"
#include "libs/rfbsec/CipherRA4.h"

namespace rfbsec {

class SCipherRA4Base : public rfb::SCipher {
public:
  rfb::ByteRange peerPublicKey() override;
  // The randoms and transcript go to the core; then the exchange starts, and
  // with the key at hand the first message 23 goes out within this call.
  void setCookies(int clientRandomLen, const unsigned char* clientRandom, int serverRandomLen,
                  const unsigned char* serverRandom, int transcriptLen,
                  const unsigned char* transcript) override;
  bool processMsg() override;
  // The core, the client's key, then the record layer.
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;

  CipherRA4 ra4;

protected:
  SCipherRA4Base(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
                 crypto::RsaPrivateKeyGetter* keyProvider);

  // Hands the finished exchange's result to the core.
  virtual void establishKeys(const plat::MBuf<unsigned char>& premaster,
                             const plat::MBuf<unsigned char>& transcript);
  virtual void serializeLayer(rdr::OutStream& os) = 0;
  virtual void unserializeLayer(rdr::InStream& is) = 0;
};

}  // namespace rfbsec

#endif
