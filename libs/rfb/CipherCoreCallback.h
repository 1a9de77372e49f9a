// What a cipher core needs of the cipher that owns it.

#ifndef LIBS_RFB_CIPHERCORECALLBACK_H
#define LIBS_RFB_CIPHERCORECALLBACK_H

namespace rfb {

class MsgWriter;

class CipherCoreCallback {
public:
  virtual ~CipherCoreCallback() {}
  // Installs new outgoing keys at once, fetched from the core.
  virtual void setOutgoingKeys() = 0;
  // Returns to accept a level announced by the peer; throws to refuse it.
  virtual void checkLevel(int level) = 0;
  virtual MsgWriter* getWriter() = 0;
  // Told every peer digest that has been verified.
  virtual void peerDigestVerified(int length, const unsigned char* digest) = 0;
};

}  // namespace rfb

#endif
