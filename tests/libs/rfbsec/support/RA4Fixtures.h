// Parties of the RA4 tests: RSA keys of chosen sizes (made once per
// process), a key provider that answers at once or when told, and a message
// writer that keeps each message apart.

#ifndef TESTS_LIBS_RFBSEC_SUPPORT_RA4FIXTURES_H
#define TESTS_LIBS_RFBSEC_SUPPORT_RA4FIXTURES_H

#include <string>
#include <vector>

#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaKeyRequestCallback.h"
#include "lib2/crypto/standalone/RsaPrivateKeyGetter.h"
#include "libs/rfb/MsgWriter.h"

namespace ra4test {

// A key of exactly that many bits (even, 512 to 8192), the same object for
// every call with the same size.
crypto::RsaPrivateKey& rsaKey(int bits);

class KeyProvider : public crypto::RsaPrivateKeyGetter {
public:
  explicit KeyProvider(crypto::RsaPrivateKey* key, bool answerAtOnce = true)
      : key(key), answerAtOnce(answerAtOnce)
  {
  }
  void getKey(crypto::RsaKeyRequestCallback* requester, bool async) override;
  void cancelRequest(crypto::RsaKeyRequestCallback* requester) override;
  // Hands the key to the waiting requester, as a finished generation does.
  void answer();

  crypto::RsaPrivateKey* key;
  bool answerAtOnce;
  crypto::RsaKeyRequestCallback* waiting = nullptr;
  int requests = 0;
  int cancels = 0;
};

struct Message {
  int type;
  std::string body;
  bool flushed;
};

// Keeps every message whole, without framing.
class MessageWriter : public rfb::MsgWriter {
public:
  MessageWriter() : rfb::MsgWriter(nullptr, nullptr) {}
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  // The messages since the last call.
  std::vector<Message> take();

  std::vector<Message> messages;

private:
  int type = -1;
  rdr::MemOutStream body;
};

std::string hex(const std::string& bytes);
std::string hex(const unsigned char* data, int length);

}  // namespace ra4test

#endif
