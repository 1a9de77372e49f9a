// The client end of an RA2 security type for the security-phase tests: the
// key exchange of the product's own RA2 code run as the client, then the
// user-name-and-password step and, for the "r" types, the renewal of the
// keys, as a client speaks them. Its bytes go to the server through a relay
// function (the X server's role), which returns what came back.

#ifndef TESTS_LIBS_SVR_SUPPORT_RA2CLIENT_H
#define TESTS_LIBS_SVR_SUPPORT_RA2CLIENT_H

#include <functional>
#include <memory>
#include <string>

#include "lib1/rdr/MemIoStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfbsec/SecTypeRA2.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace svrtest {

typedef std::function<Answer(const Bytes& client)> Relay;

// Relays a client's bytes through `relay`; with `choosing`, the first
// bytes go after the client's choice of `type`.
Relay afterTypeChoice(int type, Relay relay, bool choosing);

// Accepts the password "pw" under any name with the permissions "d"; any
// other password is refused after asking, as PAM does, for a failure
// delay of `delayUs`.
class DelayingVerifier : public rfbsec::UserPasswdVerifier {
public:
  explicit DelayingVerifier(unsigned delayUs) : delayUs(delayUs) {}
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  rfb::SSession* verify(rfb::SConnection*, const char* user, const char* password) override;

  const unsigned delayUs;
};

class Ra2Client {
public:
  // type: the RA2 type that the client chose; keys: the client's own key
  // (not owned).
  Ra2Client(int type, crypto::RsaPrivateKeyGetter* keys);

  // Runs the whole phase after the client's choice of type: the answer
  // that finished it (or the last one, unfinished, when the server stopped
  // answering).
  Answer login(const Relay& relay, const std::string& user, const std::string& password);
  // The two halves of login: the key exchange, after which the server asks
  // for the credentials, and the rest.
  Answer exchangeKeys(const Relay& relay);
  Answer sendCredentials(const Relay& relay, const std::string& user, const std::string& password);

  // Decrypted bytes that the server sent after the key exchange and the
  // client has not read yet.
  Bytes received();
  // Encrypts bytes for the server; take() then holds them.
  void send(const Bytes& bytes);
  // Server bytes arrive.
  void give(const Bytes& bytes);
  // What the client has written since the last call.
  Bytes take();

  int type;
  rfb::SConnCallback cb;
  rfb::SConnection conn;
  rdr::MemIoStream fromServer;
  rdr::MemIoStream toServer;
  std::unique_ptr<rfbsec::SecTypeRA2> ra2;
};

}  // namespace svrtest

#endif
