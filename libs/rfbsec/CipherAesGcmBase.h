// What the record layers of the RA4 suites share: the AES-GCM streams over
// the connection's plain streams, and the switch of the connection to them.
// A direction changes to its record stream exactly when the cipher core
// first installs keys for it; until then the connection reads and writes in
// clear.

#ifndef LIBS_RFBSEC_CIPHERAESGCMBASE_H
#define LIBS_RFBSEC_CIPHERAESGCMBASE_H

#include <memory>

#include "lib2/crypto/TaggedInStream.h"
#include "lib2/crypto/mbedtls/AesGcmInStream.h"
#include "lib2/crypto/mbedtls/AesGcmOutStream.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr
namespace rfb {
class CipherCore;
class SConnection;
}  // namespace rfb

namespace rfbsec {

class CipherAesGcmBase : private crypto::TaggedInStream::Callback {
public:
  // Record streams read a whole message of 16 KiB with its frame and tag.
  static const int inBufSize = 18432;
  static const int maxMessage = 8192;

  CipherAesGcmBase(const CipherAesGcmBase&) = delete;
  CipherAesGcmBase& operator=(const CipherAesGcmBase&) = delete;
  // The connection must no longer use the layer's streams.
  ~CipherAesGcmBase() override;

  // The plain streams of the connection when the layer was made.
  rdr::InStream* plainIn;
  rdr::OutStream* plainOut;
  std::unique_ptr<crypto::AesGcmInStream> ais;
  std::unique_ptr<crypto::AesGcmOutStream> aos;

protected:
  CipherAesGcmBase(rfb::SConnection* conn, bool isServer);

  // Each replaces the stream of its direction and the connection's.
  void createInStream();
  void createOutStream();
  // Makes the connection read from in, which now delivers this layer's
  // verdicts.
  void useInStream(crypto::TaggedInStream* in);
  void useOutStream(rdr::OutStream* out);
  // Keying material of one direction, cut into a key and what follows it.
  void keyingMaterial(rfb::CipherCore& core, bool incoming, int length,
                      plat::MBuf<unsigned char>& key, int keyLength, uint8_t* rest,
                      int restLength);

  // Points the connection back at the plain streams where it still uses
  // one of these.
  void forget(rdr::InStream* in, rdr::OutStream* out);

  bool isServer;
  rfb::SConnection* conn;

private:
  void verifyDone(crypto::TaggedInStream* stream) override;
};

}  // namespace rfbsec

#endif
