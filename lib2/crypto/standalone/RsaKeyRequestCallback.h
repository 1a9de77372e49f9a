// A party that waits for the server's private key.

#ifndef LIB2_CRYPTO_STANDALONE_RSAKEYREQUESTCALLBACK_H
#define LIB2_CRYPTO_STANDALONE_RSAKEYREQUESTCALLBACK_H

namespace crypto {

class RsaPrivateKey;

class RsaKeyRequestCallback {
public:
  // The key is valid only during the call: the receiver copies what it
  // needs (the public part, or the whole key by assignment).
  virtual void keyReady(RsaPrivateKey& key) = 0;
  virtual ~RsaKeyRequestCallback() {}
};

}  // namespace crypto

#endif
