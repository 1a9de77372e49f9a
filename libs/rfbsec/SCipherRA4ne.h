// The cipher suite RA4ne_128: the RA4 key exchange with AES-GCM-128 records
// until the client has authenticated; then the server's own direction drops
// to records in clear with an HMAC-SHA-1 tag, and the client may do the same
// for its direction.

#ifndef LIBS_RFBSEC_SCIPHERRA4NE_H
#define LIBS_RFBSEC_SCIPHERRA4NE_H

#include "libs/rfbsec/CipherAesGcmHmacSha1.h"
#include "libs/rfbsec/SCipherRA4Base.h"

namespace rfbsec {

class SCipherRA4ne : public SCipherRA4Base {
public:
  // secVerifier may be null; neither it nor keyProvider is owned. Nothing is
  // sent yet.
  SCipherRA4ne(int suite, rfb::SConnection* conn, rfb::SecVerifier* secVerifier,
               crypto::RsaPrivateKeyGetter* keyProvider);
  ~SCipherRA4ne() override;

  void setIncomingKeys() override;
  void setOutgoingKeys() override;
  // Only once the client is authenticated: the outgoing direction goes to
  // level 2.
  void authComplete() override;
  // Level 1 always; level 2 only once the client is authenticated.
  void checkLevel(int level) override;

  CipherAesGcmHmacSha1 recordLayer;

protected:
  void serializeLayer(rdr::OutStream& os) override;
  void unserializeLayer(rdr::InStream& is) override;

private:
  bool authenticated() const;
};

}  // namespace rfbsec

#endif
