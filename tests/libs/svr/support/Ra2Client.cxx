/*
 * Plays the client in an RA2 security phase without a socket: the product's SecTypeRA2 reads from
 * and writes to two memory streams, and a Relay function carries the bytes to the server and
 * brings back its Answer. The key exchange must come first, because the credentials and nonces
 * afterwards pass through the encrypted streams that ra2 holds.
 */
#include "tests/libs/svr/support/Ra2Client.h"

#include <cstring>

#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "libs/svr/Permissions.h"
#include "libs/svr/SSession.h"
#include "libs/svr/unix/PamFailDelay.h"
#include "tests/support/WireBytes.h"

namespace svrtest {

using testsupport::str8;

Relay afterTypeChoice(int type, Relay relay, bool choosing)
{
  // Copies of a std::function copy its captures, so the flag is held by shared pointer; with a
  // plain bool a copy could send the type again.
  auto first = std::make_shared<bool>(choosing);
  return [type, relay, first](const Bytes& bytes) {
    Bytes b = bytes;
    // With type 13, a first call with bytes 1 2 relays 13 1 2 and a second call relays its bytes
    // unchanged. An empty first call still sends the type.
    if (*first)
      b.insert(b.begin(), static_cast<uint8_t>(type));
    *first = false;
    return relay(b);
  };
}

rfb::SSession* DelayingVerifier::verify(rfb::SConnection*, const char* user, const char* password)
{
  if (std::strcmp(password, "pw") != 0) {
    svr::PamFailDelay::hook(7, delayUs, nullptr);
    return nullptr;
  }
  svr::SSession* session = new svr::SSession();
  session->name = plat::strDup(user);
  session->permissions = svr::Permissions("d");
  return session;
}

Ra2Client::Ra2Client(int type_, crypto::RsaPrivateKeyGetter* keys) : type(type_), conn(&cb)
{
  conn.is = &fromServer;
  conn.os = &toServer;
  ra2.reset(new rfbsec::SecTypeRA2(type, &conn, keys, nullptr));
}

void Ra2Client::give(const Bytes& bytes)
{
  if (!bytes.empty())
    fromServer.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  fromServer.flush();
}

Bytes Ra2Client::take()
{
  toServer.flush();
  return drain(&toServer);
}

Bytes Ra2Client::received()
{
  return drain(ra2->ais.get());
}

void Ra2Client::send(const Bytes& bytes)
{
  ra2->aos->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  ra2->aos->flush();
}

Answer Ra2Client::login(const Relay& relay, const std::string& user,
                        const std::string& password)
{
  Answer a = exchangeKeys(relay);
  if (a.finished)
    return a;
  return sendCredentials(relay, user, password);
}

Answer Ra2Client::exchangeKeys(const Relay& relay)
{
  Answer a;
  // The key exchange: each side's messages as soon as it can send them.
  for (int i = 0; i < 10; i++) {
    bool done = ra2->processMsg();
    Bytes out = take();
    // Being done is not enough to stop: bytes written in the last step must still be relayed. The
    // limit of ten rounds ends the loop if the exchange never completes.
    if (done && out.empty())
      break;
    a = relay(out);
    if (a.finished)
      return a;
    give(a.forClient);
  }
  return a;
}

Answer Ra2Client::sendCredentials(const Relay& relay, const std::string& user,
                                  const std::string& password)
{
  // The requirement byte, then both credentials.
  Answer a;
  Bytes requirement = received();
  if (requirement != Bytes{1})
    return a;
  Bytes credentials = str8(user);
  Bytes p = str8(password);
  credentials.insert(credentials.end(), p.begin(), p.end());
  send(credentials);
  a = relay(take());
  bool renews = type == 13 || type == 133;
  if (a.finished || !renews)
    return a;
  // The "r" types renew the keys with a nonce from each side.
  give(a.forClient);
  Bytes serverNonce = received();
  plat::MBuf<unsigned char> nonce(true);
  nonce.resize(ra2->keyBytes);
  // A nonce of another length ends the attempt with the last answer, before the copy that relies
  // on the two sizes being equal.
  if (static_cast<int>(serverNonce.size()) != ra2->keyBytes)
    return a;
  std::memcpy(nonce.data, serverNonce.data(), serverNonce.size());
  ra2->generateNonce();
  // The client's nonce is sent and flushed before deriveKeys, so it still goes out under the old
  // keys.
  send(Bytes(ra2->localNonce.data, ra2->localNonce.data + ra2->keyBytes));
  ra2->deriveKeys(nonce);
  return relay(take());
}

}  // namespace svrtest
