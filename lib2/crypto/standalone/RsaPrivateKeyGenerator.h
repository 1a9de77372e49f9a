// The interface through which a key made by an outside generator arrives.

#ifndef LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYGENERATOR_H
#define LIB2_CRYPTO_STANDALONE_RSAPRIVATEKEYGENERATOR_H

namespace crypto {

class RsaPrivateKeyGenerator {
public:
  struct Bytes {
    int length;
    const unsigned char* bytes;
  };

  class Callback {
  public:
    virtual ~Callback() {}
    // ok true: bytes hold the private key form; false: the outside
    // generator failed and the key must be made here.
    virtual void keyGenerated(bool ok, Bytes key) = 0;
  };
};

}  // namespace crypto

#endif
