// The registrar of the cryptography library's texts (key prefix "crypto_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts.

#ifndef LIB2_CRYPTO_STANDALONE_CRYPTOMESSAGES_H
#define LIB2_CRYPTO_STANDALONE_CRYPTOMESSAGES_H

namespace crypto {

class cryptoMessages {
public:
  cryptoMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace crypto

#endif
