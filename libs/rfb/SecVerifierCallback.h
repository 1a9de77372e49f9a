// Told when an asynchronous verification of the peer has finished.

#ifndef LIBS_RFB_SECVERIFIERCALLBACK_H
#define LIBS_RFB_SECVERIFIERCALLBACK_H

namespace rfb {

class SecVerifierCallback {
public:
  virtual void verified() = 0;
  virtual ~SecVerifierCallback() {}
};

}  // namespace rfb

#endif
