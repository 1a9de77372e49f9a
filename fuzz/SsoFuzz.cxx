// The single sign-on exchange reads whatever a client sends before it is
// authenticated. Every input is one client's side of the exchange, run
// against the scripted stand-in acceptor of the tests (its tokens are
// scripts such as "more:<reply>", "ok:<user>", "refuse"; see
// tests/libs/sso/support/ScriptedAcceptor.h).
//
// Input: one byte of options (bit 0: deliver the client's bytes one at a
// time; bit 1: the security type rather than the method), then the client's
// messages, each a U16 length and that many bytes (a last message cut short
// is sent as far as it goes).
//
// For the method they are the bodies of the client's authentication
// messages to method 4, which the harness has chosen after a complete RFB 5
// handshake with the tests' cipher suite. For the security type (SSO_128)
// they are what the client writes once the RA2 exchange has finished, one
// delivery each; the harness starts the type at that step on plain streams,
// since what is fuzzed here is the single sign-on exchange, not the
// encryption. Its password fall-back accepts "alice" with "wonderland".
//
// Properties checked after every step (a broken one aborts): a session on
// the connection is only ever that of a user whom an "ok:" token named or
// the fall-back accepted; no acceptor outlives the connection, and at most
// one lives at a time. The user is the session's stored name, the one that
// is handed on: an acceptor may name the empty account ("ok::<reply>"), and
// the type and the method take its session as they take any other, which
// then shows its anonymous label as its display name.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "libs/rfbsec/UserPasswdVerifier.h"
#include "libs/sso/SAuthSSOFactory.h"
#include "libs/sso/SSecTypeSSO.h"
#include "libs/svr/SSession.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Pipe.h"
#include "tests/libs/rfb/support/V5Security.h"
#include "tests/libs/sso/support/ScriptedAcceptor.h"

namespace {

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "SsoFuzz: %s\n", what);
    abort();
  }
}

typedef std::vector<uint8_t> Bytes;

// The client's messages of an input.
std::vector<Bytes> messagesOf(const uint8_t* data, size_t size)
{
  std::vector<Bytes> msgs;
  size_t i = 0;
  while (i < size) {
    size_t len = data[i] << 8;
    if (i + 1 < size)
      len |= data[i + 1];
    i += 2;
    size_t n = i < size ? std::min(len, size - i) : 0;
    msgs.emplace_back(data + std::min(i, size), data + std::min(i, size) + n);
    i += n;
  }
  return msgs;
}

// The user name that a session holds and hands on.
std::string userOf(rfb::SSession* s)
{
  return s->name ? s->name : "";
}

// Whether a token of the form "ok:<name>" or "ok:<name>:<reply>" reached an
// acceptor.
bool namedByOk(const ssotest::ScriptedAcceptorFactory& acceptors, const std::string& name)
{
  for (const std::string& e : acceptors.events) {
    if (e.rfind("token ", 0) != 0)
      continue;
    std::string script = e.substr(e.find(' ', 6) + 1);
    if (script == "ok:" + name || script.rfind("ok:" + name + ":", 0) == 0)
      return true;
  }
  return false;
}

void runMethod(const std::vector<Bytes>& msgs, bool byteByByte)
{
  ssotest::ScriptedAcceptorFactory acceptors;
  acceptors.packages = {"Kerberos", "Other"};
  acceptors.broken = {"Other"};
  rfbsec::SAuthFactoryMgr registry;
  registry.offers = {4};
  sso::SAuthSSOFactory factory(&registry, &acceptors);
  testsupport::TestCiphers ciphers;
  testsupport::V5Client client;
  std::unique_ptr<testsupport::ServerPipe> pipe(new testsupport::ServerPipe("5.0"));
  pipe->cb.ciphers = &ciphers;
  pipe->cb.auths = &registry;
  auto send = [&](const Bytes& bytes, bool oneByOne) {
    if (oneByOne)
      pipe->sendByteByByte(bytes);
    else
      pipe->send(bytes);
    client.receive(pipe->takeOutput());
  };

  auto checkStep = [&] {
    if (rfb::SSession* s = pipe->conn.session)
      check(namedByOk(acceptors, userOf(s)), "a session that no token asked for");
    check(acceptors.live <= 1, "more than one acceptor at a time");
  };

  testsupport::toMethodOffer(*pipe, client);
  send(client.choose(4), false);
  try {
    for (const Bytes& m : msgs) {
      send(client.message(24, m), byteByByte);
      checkStep();
    }
  } catch (const plat::Exception&) {
    // The connection closed, as it must for many inputs.
  }
  checkStep();
  pipe.reset();
  check(acceptors.live == 0, "an acceptor outlived its connection");
}

class OneAccount : public rfbsec::UserPasswdVerifier {
public:
  bool usernameRequired(rfb::SConnection*) override { return true; }
  bool passwordRequired(rfb::SConnection*) override { return true; }
  rfb::SSession* verify(rfb::SConnection*, const char* user, const char* password) override
  {
    if (std::string(user) != "alice" || std::string(password) != "wonderland")
      return nullptr;
    svr::SSession* s = new svr::SSession();
    s->name = plat::strDup(user);
    s->permissions = svr::Permissions("d");
    return s;
  }
};

void runSecType(const std::vector<Bytes>& msgs, bool byteByByte)
{
  ssotest::ScriptedAcceptorFactory acceptors;
  acceptors.packages = {"Kerberos", "Other"};
  acceptors.broken = {"Other"};
  OneAccount verifier;
  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  testsupport::RecordingCallback cb;
  rdr::MemIoStream c2s;
  rdr::MemIoStream s2c;
  std::unique_ptr<testsupport::TestConnection> conn(new testsupport::TestConnection(&cb));
  conn->is = &c2s;
  conn->os = &s2c;
  std::unique_ptr<sso::SSecTypeSSO> type(
      new sso::SSecTypeSSO(11, conn.get(), &acceptors, &verifier, nullptr, nullptr));
  auto checkStep = [&] {
    if (rfb::SSession* s = conn->session) {
      check(userOf(s) == "alice" || namedByOk(acceptors, userOf(s)),
            "a session that neither a token nor the fall-back asked for");
    }
    check(acceptors.live <= 1, "more than one acceptor at a time");
  };

  type->setState(&rfbsec::SSecTypeRA2Base::keyExchangeDone);
  try {
    type->processMsg();
    for (const Bytes& m : msgs) {
      for (size_t i = 0; i < m.size(); i += byteByByte ? 1 : m.size()) {
        size_t n = byteByByte ? 1 : m.size();
        c2s.writeBytes(m.data() + i, static_cast<int>(n));
        c2s.flush();
        bool done = type->processMsg();
        checkStep();
        if (done)
          break;
      }
    }
  } catch (const plat::Exception&) {
    // The connection closed, as it must for many inputs.
  }
  checkStep();
  type.reset();
  check(acceptors.live == 0, "an acceptor outlived its security type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > 1 << 16)
    return 0;
  std::vector<Bytes> msgs = messagesOf(data + 1, size - 1);
  if (data[0] & 2)
    runSecType(msgs, data[0] & 1);
  else
    runMethod(msgs, data[0] & 1);
  return 0;
}
