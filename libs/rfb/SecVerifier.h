// An optional approval of a peer whose keys have been confirmed; it may take
// its time, so its end is reported through a callback.

#ifndef LIBS_RFB_SECVERIFIER_H
#define LIBS_RFB_SECVERIFIER_H

namespace rfb {

class SConnection;
class SecVerifierCallback;

class SecVerifier {
public:
  // Starts the check; cb->verified() is called when it has ended.
  virtual void verify(SConnection* conn, SecVerifierCallback* cb) = 0;
  virtual ~SecVerifier() {}
};

}  // namespace rfb

#endif
