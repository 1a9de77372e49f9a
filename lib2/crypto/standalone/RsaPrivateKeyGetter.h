// A provider of the server's private key.

#ifndef LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYGETTER_H
#define LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYGETTER_H

namespace crypto {

class RsaKeyRequestCallback;

class RsaPrivateKeyGetter {
public:
  // requester's keyReady is called now, or later when async allows it, or
  // the call throws.
  virtual void getKey(RsaKeyRequestCallback* requester, bool async) = 0;
  // requester will not be told.
  virtual void cancelRequest(RsaKeyRequestCallback* requester) = 0;
  virtual ~RsaPrivateKeyGetter() {}
};

}  // namespace crypto

#endif
