// The root of every security object: an RFB 3/4 security type or an RFB 5
// cipher suite in use on one connection. The protocol objects negotiate and
// run security through this interface alone.

#ifndef LIBS_RFB_SECURITY_H
#define LIBS_RFB_SECURITY_H

#include <cstdint>

namespace rfb {

// Bytes that stay owned by whoever hands them out.
struct ByteRange {
  int length;
  const uint8_t* data;
};

class Security {
public:
  virtual ~Security() {}
  // The security-type number, or the suite number for a cipher suite.
  virtual int getType();
  virtual bool isEncrypted() = 0;
  // Bits of the bulk encryption key; 0 when traffic is not encrypted.
  virtual int keyBits() = 0;
  virtual const char* getName() = 0;
  // Translated, for users.
  virtual const char* getDescription() = 0;
  // The serialised public key that identifies the peer; empty by default.
  virtual ByteRange peerPublicKey();

  int type;

protected:
  explicit Security(int type);
};

}  // namespace rfb

#endif
