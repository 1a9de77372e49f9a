// The record layer of RA4ne_128: per direction AES-GCM-128 at level 1, or
// records in clear with an HMAC-SHA-1 tag at level 2, as the cipher core has
// the level of that direction in force.

#ifndef LIBS_RFBSEC_CIPHERAESGCMHMACSHA1_H
#define LIBS_RFBSEC_CIPHERAESGCMHMACSHA1_H

#include <memory>

#include "lib2/crypto/HmacShaInStream.h"
#include "lib2/crypto/HmacShaOutStream.h"
#include "libs/rfbsec/CipherAesGcmBase.h"

namespace rfbsec {

class CipherAesGcmHmacSha1 : public CipherAesGcmBase {
public:
  // Stream kinds of the hand-over.
  static const int kindAesGcm = 1;
  static const int kindHmacSha1 = 2;

  // Takes the connection's current streams as the plain ones.
  CipherAesGcmHmacSha1(rfb::SConnection* conn, bool isServer);
  ~CipherAesGcmHmacSha1() override;

  void setOutgoingKeys(rfb::CipherCore& core);
  void setIncomingKeys(rfb::CipherCore& core);

  // The streams in use: AES-GCM while there is one, else HMAC-SHA-1.
  crypto::TaggedInStream* is() const;
  crypto::TaggedOutStream* os() const;

  // Both directions must have a stream.
  void serialize(rdr::OutStream& out);
  void unserialize(rdr::InStream& in);

  std::unique_ptr<crypto::HmacShaInStream> hmacIn;
  std::unique_ptr<crypto::HmacShaOutStream> hmacOut;

private:
  // A direction has one stream at a time: each of these drops the stream of
  // the other kind, so that a later change back to that level makes a
  // fresh one instead of keying a stream the connection no longer uses.
  void createAesGcmInStream();
  void createAesGcmOutStream();
  void createHmacInStream();
  void createHmacOutStream();
};

}  // namespace rfbsec

#endif
