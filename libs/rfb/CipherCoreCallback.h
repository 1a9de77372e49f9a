// What a cipher core needs of the cipher that owns it.

#ifndef LIBS_RFB_CIPHERCORECALLBACK_H
#define LIBS_RFB_CIPHERCORECALLBACK_H

namespace rfb {

class MsgWriter;

class CipherCoreCallback {
public:
  virtual ~CipherCoreCallback() {}
  // Installs new outgoing keys at once, fetched from the core.
  // A suite without a record layer has no keys to install.
  virtual void setOutgoingKeys() {}
  // Returns to accept a level announced by the peer; throws to refuse it.
  virtual void checkLevel(int level) = 0;
  virtual MsgWriter* getWriter() = 0;
  // Told every peer digest that has been verified.
  virtual void peerDigestVerified(int, const unsigned char*) {}
};

}  // namespace rfb

#endif
