// Fuzz target for what an RFB 3.8 client sends once it has chosen an RA2
// security type: the key exchange, the login inside the encrypted streams,
// the key renewal and whatever follows.
//
// The server offers the six RA2 types with one fixed 2048-bit RSA key
// (fuzz/support/RA4FuzzKey.hex) and the accounts of the tests ("alice" with
// "wonderland", "bob" with "builder"). Input: one byte choosing the type
// (value % 6) and the mode (bit 7), one byte for the size of the pieces in
// which the bytes arrive (1 + value % 64), then the client's bytes.
//
// Mode 0: the bytes follow the type choice as they are: the public-key
// message, the encrypted nonce and EAX messages. Since the server's nonce
// is fresh, no stored input gets past the key confirmation.
// Mode 1: the harness completes the exchange as a genuine client (the
// exchange serves either end) and sends the bytes through the client's EAX
// stream, so that the login, the renewal and the deferred failure see
// arbitrary plaintext.
//
// Properties checked (a broken one aborts): only a listed account with its
// password ever gets a session, and in mode 0 nobody does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/FixedRsaKey.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/rfbsec/SecTypeRA2.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/AccountVerifier.h"

namespace {

const size_t maxInput = 100000;
const int types[6] = {5, 13, 6, 129, 133, 130};

class Server : public testsupport::RecordingCallback {
public:
  explicit Server(fuzzsupport::FixedRsaKey* key) : factory(&registry, &verifier, key, nullptr)
  {
    registry.allow256 = true;
    registry.offers = {5, 13, 6, 129, 133, 130};
  }
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection*) override
  {
    return &registry;
  }

  testsupport::AccountVerifier verifier;
  rfbsec::SSecTypeFactoryMgr registry;
  rfbsec::SSecTypeRA2Factory factory;
};

void check(bool cond, const char* what)
{
  if (!cond) {
    std::fprintf(stderr, "RA2Fuzz: %s\n", what);
    std::abort();
  }
}

void put(rdr::OutStream* os, const uint8_t* data, size_t n)
{
  os->writeBytes(data, static_cast<int>(n));
  os->flush();
}

// Drops what the server has written.
void drain(rdr::MemIoStream& s)
{
  while (s.check(false, 1)) {
    s.skipAvailable(1 << 20, false);
    s.checkpoint();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static fuzzsupport::FixedRsaKey key(RA2_FUZZ_KEY);
  if (size < 2 || size > maxInput)
    return 0;
  int type = types[(data[0] & 0x7f) % 6];
  bool genuine = (data[0] & 0x80) != 0;
  size_t piece = 1 + data[1] % 64;
  data += 2;
  size -= 2;

  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  Server cb(&key);
  rfb::SConnection::protocolVersion().setFromString("3.8", 0);
  testsupport::TestConnection conn(&cb);
  rfb::SConnection::protocolVersion().setFromString("", 0);
  rdr::MemIoStream c2s;
  rdr::MemIoStream s2c;
  conn.is = &c2s;
  conn.os = &s2c;

  testsupport::RecordingCallback clientCb;
  testsupport::TestConnection client(&clientCb);
  client.is = &s2c;
  client.os = &c2s;
  std::unique_ptr<rfbsec::SecTypeRA2> peer;

  try {
    conn.start();
    const char version[] = "RFB 003.008\n";
    put(&c2s, reinterpret_cast<const uint8_t*>(version), 12);
    while (conn.processMsg()) {
    }
    drain(s2c);
    uint8_t choice = static_cast<uint8_t>(type);
    put(&c2s, &choice, 1);
    while (conn.processMsg()) {
    }

    rdr::OutStream* target = &c2s;
    if (genuine) {
      peer.reset(new rfbsec::SecTypeRA2(type, &client, &key, nullptr));
      for (int i = 0; i < 4 && !peer->processMsg(); i++) {
        while (conn.processMsg()) {
        }
      }
      check(peer->processMsg(), "the genuine exchange did not finish");
      target = peer->aos.get();
    }

    for (size_t at = 0; at < size; at += piece) {
      size_t n = size - at < piece ? size - at : piece;
      put(target, data + at, n);
      while (conn.processMsg()) {
      }
      if (conn.state == rfb::SConnection::RFBSTATE_CLOSING)
        break;
      if (!genuine)
        drain(s2c);
    }
  } catch (plat::Exception& e) {
    conn.close(cb.makeConnClose(e));
  }

  if (conn.session) {
    check(cb.verifier.calls > 0, "a session without a login");
    const char* name = conn.session->getName();
    auto it = cb.verifier.accounts.find(name ? name : "");
    check(it != cb.verifier.accounts.end() && it->second == cb.verifier.lastPassword,
          "a session for credentials that are not an account's");
  }
  if (!genuine)
    check(!conn.session, "a login without the server's nonce");
  return 0;
}
