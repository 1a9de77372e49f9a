// An independent RFB 5 client, written in Python from the wire description
// with Debian's python3-cryptography, against a server connection with the
// RA4 suites over a real TCP socket on the loopback: each suite through the
// key exchange, authentication, the renewal of the keys after it and the
// first messages over the record layer; and the refusals. The server's
// cipher records its premaster secret and first keying material (never in a
// log) so that they can be compared with what the client computed.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/FdInStream.h"
#include "lib1/rdr/FdOutStream.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SAuthFactory.h"
#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SProto.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SCipherFactory.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SCipherRA4.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4ne.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/support/Deadline.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/RunProgram.h"

namespace {

using ra4test::hex;

const char* const user = "alice";
const char* const password = "through the looking glass";

// What the server's side of the exchange saw, through the cipher's hand-off
// of its result to the core.
struct Observed {
  std::string premaster;
  std::string exchangeTranscript;
  std::string outgoingMaterial;
  std::string incomingMaterial;
};

template <class Cipher>
class Observing : public Cipher {
public:
  Observing(int suite, rfb::SConnection* conn, crypto::RsaPrivateKeyGetter* keys, Observed* seen)
      : Cipher(suite, conn, nullptr, keys), seen(seen)
  {
  }

protected:
  void establishKeys(const plat::MBuf<unsigned char>& premaster,
                     const plat::MBuf<unsigned char>& transcript) override
  {
    Cipher::establishKeys(premaster, transcript);
    seen->premaster = hex(premaster.data, premaster.length);
    seen->exchangeTranscript = hex(transcript.data, transcript.length);
    seen->outgoingMaterial = material(false);
  }

public:
  // The client's first keys: the incoming nonce is known only once the
  // client has announced its switch.
  void setIncomingKeys() override
  {
    if (seen->incomingMaterial.empty())
      seen->incomingMaterial = material(true);
    Cipher::setIncomingKeys();
  }

private:
  std::string material(bool incoming)
  {
    int suite = this->getType();
    int length = suite == 0x0204 ? 80 : rfb::cipherSuiteKeyBits(suite) / 8 + 12;
    plat::MBuf<unsigned char> m;
    this->core.getKeyingMaterial(m, length, incoming);
    return hex(m.data, m.length);
  }

  Observed* seen;
};

class ObservingFactory : public rfbsec::SCipherFactory {
public:
  ObservingFactory(rfbsec::SCipherFactoryMgr* registry, crypto::RsaPrivateKeyGetter* keys,
                   Observed* seen)
      : rfbsec::SCipherFactory(registry, 0, 0), keys(keys), seen(seen)
  {
    for (int suite : {0x0202, 0x0303, 0x0204})
      registry->add(suite, this);
  }
  rfb::SCipher* create(int suite, rfb::SConnection* conn) override
  {
    if (suite == 0x0204)
      return new Observing<rfbsec::SCipherRA4ne>(suite, conn, keys, seen);
    return new Observing<rfbsec::SCipherRA4>(suite, conn, keys, seen);
  }

  crypto::RsaPrivateKeyGetter* keys;
  Observed* seen;
};

class Session : public rfb::SSession {
public:
  bool accessAllowed() override { return true; }
};

// The user-name-and-password method's wire form: 256 bytes of name, 256 of
// password, each ending in a zero byte; one fixed account.
class PasswordMethod : public rfb::SAuth {
public:
  explicit PasswordMethod(rfb::SConnection* conn) : rfb::SAuth(1, conn) {}
  bool processMsg() override
  {
    char buffer[512];
    const char* fields = reinterpret_cast<const char*>(in->readBytes(buffer, sizeof(buffer)));
    bool good = strncmp(fields, user, 256) == 0 && strncmp(fields + 256, password, 256) == 0;
    if (!good)
      throw rfb::AuthFailure("Either the username was not recognised, or the password was "
                             "incorrect");
    setResult(new Session);
    authDone();
    return true;
  }
};

class Server : public rfb::SConnCallback, public rfb::SAuthFactoryMgr {
public:
  Server() : keys(&ra4test::rsaKey(2048)), factory(&ciphers, &keys, &seen)
  {
    ciphers.allow256 = true;
    ciphers.offers = {0x0303, 0x0202, 0x0204};
  }

  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection*) override { return &ciphers; }
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection*) override { return this; }
  bool rekeyAfterAuth(rfb::SConnection*) override { return true; }
  bool queryConnection(rfb::SConnection*) override { return true; }
  void framebufferUpdateRequest(rfb::SConnection* conn, const Rect& r, bool, bool) override
  {
    rfb::SMsgWriter* writer = conn->proto->getWriter();
    writer->writeFramebufferUpdateStart();
    writer->writeRect(r, 0, nullptr, nullptr, 0, nullptr);
    writer->writeFramebufferUpdateEnd();
  }

  // The one method: user name and password, both required.
  void listMethods(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(1);
  }
  rfb::SAuth* create(int, rfb::SConnection* conn, rfb::ByteRange) override
  {
    return new PasswordMethod(conn);
  }
  bool prepareOffer(int, rfb::SConnection*, rdr::OutStream& offer) override
  {
    offer.writeU8(1);
    offer.writeU8(1);
    return true;
  }

  Observed seen;
  rfbsec::SCipherFactoryMgr ciphers;
  ra4test::KeyProvider keys;
  ObservingFactory factory;
  testsupport::RawEncoderRegistration rawEncoder;
};

class Connection : public rfb::SConnection {
public:
  explicit Connection(rfb::SConnCallback* cb) : rfb::SConnection(cb) {}
  void suspendMsgs(bool) override {}
};

struct Conversation {
  std::string clientOutput;
  int clientStatus = -1;
  std::string serverError;
  Observed seen;
  // The cipher's hand-over form after the conversation, and its client key.
  std::string state;
  std::string peerKey;
};

// The cipher's state as the security phase hands it on, when it has one.
void takeState(rfb::SConnection& conn, Conversation& result)
{
  auto* cipher = dynamic_cast<rfbsec::SCipherRA4Base*>(conn.proto->getSecurity());
  if (!cipher || cipher->core.initialCookies)
    return;
  rdr::MemOutStream out;
  cipher->serialize(out);
  result.state.assign(reinterpret_cast<const char*>(out.data()), out.length());
  rfb::ByteRange key = cipher->peerPublicKey();
  result.peerKey.assign(reinterpret_cast<const char*>(key.data), key.length);
}

// Runs the client with the arguments after the port against a server
// connection offering RFB 5, until the client goes away.
Conversation converse(const std::string& args,
                      const rfb::U16List& offers = {0x0303, 0x0202, 0x0204}, int keyBits = 2048)
{
  Conversation result;
  testsupport::LoopbackListener listener;
  const char* top = getenv("RIDO_SOURCE_DIR");
  std::string command = std::string("/usr/bin/python3 ") +
                        testsupport::shellWord(std::string(top ? top : ".") +
                                               "/tests/libs/rfbsec/client/rfb5_client.py") +
                        " " + std::to_string(listener.port) + " " + args + " 2>&1";
  FILE* client = popen(command.c_str(), "r");
  if (!client) {
    ADD_FAILURE() << "popen: " << strerror(errno);
    return result;
  }

  int fd = listener.accept(testsupport::childSeconds);
  EXPECT_GE(fd, 0) << "the client did not connect";
  if (fd >= 0) {
    plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
    Server server;
    server.ciphers.offers = offers;
    server.keys.key = &ra4test::rsaKey(keyBits);
    rfb::SConnection::protocolVersion().setFromString("5.0", 0);
    Connection conn(&server);
    rfb::SConnection::protocolVersion().setFromString("", 0);
    conn.width = 64;
    conn.height = 48;
    conn.name = "rido-ra4";
    rdr::FdInStream in(fd, -1, -1, false, true);
    rdr::FdOutStream out(fd, testsupport::childSeconds * 1000);
    conn.is = &in;
    conn.os = &out;
    result.serverError = testsupport::serveUntilClosed(conn, server, fd, testsupport::childSeconds);
    result.seen = server.seen;
    if (result.serverError.empty())
      takeState(conn, result);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }

  char buf[4096];
  while (fgets(buf, sizeof(buf), client))
    result.clientOutput += buf;
  int status = pclose(client);
  result.clientStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The value of a string member of the client's one-line JSON report.
std::string member(const std::string& json, const std::string& name)
{
  std::string key = "\"" + name + "\": \"";
  size_t at = json.find(key);
  if (at == std::string::npos)
    return "<" + name + " missing>";
  at += key.size();
  return json.substr(at, json.find('"', at) - at);
}

// The first element of a list of strings.
std::string first(const std::string& json, const std::string& name)
{
  std::string key = "\"" + name + "\": [\"";
  size_t at = json.find(key);
  if (at == std::string::npos)
    return "<" + name + " missing>";
  at += key.size();
  return json.substr(at, json.find('"', at) - at);
}

TEST(RA4ClientTest, EachSuiteCompletesWithTheSameKeysOnBothSides)
{
  struct Case {
    const char* suite;
    const char* serverRecords;
    const char* levelChange;
  };
  const Case cases[] = {
      {"0x0202", "gcm", ""},
      {"0x0303", "gcm", ""},
      {"0x0204", "hmac", "\"level 2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    Conversation conv = converse(std::string(c.suite) + " " + user + " '" + password + "' normal");
    ASSERT_EQ(conv.clientStatus, 0) << conv.clientOutput;
    EXPECT_EQ(conv.serverError, "");
    const std::string& out = conv.clientOutput;
    // The secrets of the exchange as the client computed them.
    ASSERT_NE(conv.seen.premaster, "");
    EXPECT_EQ(member(out, "premaster"), conv.seen.premaster);
    EXPECT_EQ(member(out, "exchangeTranscript"), conv.seen.exchangeTranscript);
    EXPECT_EQ(conv.seen.premaster.substr(0, 4), "0020");
    int half = std::string(c.suite) == "0x0303" ? 32 : 16;
    EXPECT_EQ(conv.seen.premaster.substr(68, 2 * half), member(out, "clientHalf"));
    EXPECT_EQ(conv.seen.premaster.substr(68 + 2 * half), member(out, "serverHalf"));
    // The server's outgoing keys are the client's incoming ones.
    EXPECT_EQ(first(out, "incomingMaterial"), conv.seen.outgoingMaterial);
    EXPECT_EQ(first(out, "outgoingMaterial"), conv.seen.incomingMaterial);
    // The keys were renewed after authentication, and the rest travelled
    // under them.
    EXPECT_NE(out.find("\"renegotiate\""), std::string::npos) << out;
    if (*c.levelChange) {
      EXPECT_NE(out.find(c.levelChange), std::string::npos) << out;
    }
    EXPECT_EQ(member(out, "incomingKind"), c.serverRecords);
    EXPECT_EQ(member(out, "outgoingKind"), "gcm");
    EXPECT_NE(out.find("\"name\": \"rido-ra4\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"width\": 64, \"height\": 48"), std::string::npos) << out;
    EXPECT_NE(out.find("\"encoding\": 0, \"x\": 0, \"y\": 0, \"w\": 16, \"h\": 16"),
              std::string::npos)
        << out;

    // The hand-over: the core, the client's key in the fixed form, then the
    // record streams, which a cipher made by the real factory takes up.
    const std::string& state = conv.state;
    ASSERT_EQ(conv.peerKey.size(), 516u);
    ASSERT_GT(state.size(), 236u + 2 + 516);
    EXPECT_EQ(hex(state.substr(236, 2)), "0204");
    EXPECT_EQ(hex(state.substr(238, 516)), hex(conv.peerKey));
    rfbsec::SCipherFactoryMgr registry;
    registry.allow256 = true;
    registry.offers = {0x0303, 0x0202, 0x0204};
    ra4test::KeyProvider none(nullptr);
    rfbsec::SCipherRA4neFactory ne(&registry, nullptr, &none);
    rfbsec::SCipherRA4Factory ra4(&registry, nullptr, &none);
    rfb::SConnection other(nullptr);
    rdr::MemIoStream in;
    rdr::MemOutStream outStream;
    other.is = &in;
    other.os = &outStream;
    int suite = static_cast<int>(strtol(c.suite, nullptr, 16));
    std::unique_ptr<rfb::SCipher> restored(registry.create(suite, &other));
    rdr::MemInStream stateIn(state.data(), static_cast<int>(state.size()));
    restored->unserialize(stateIn);
    rfb::ByteRange key = restored->peerPublicKey();
    EXPECT_EQ(hex(key.data, key.length), hex(conv.peerKey));
    EXPECT_EQ(none.requests, 0);
    if (auto* ne = dynamic_cast<rfbsec::SCipherRA4ne*>(restored.get())) {
      // The server's direction had dropped to integrity only.
      EXPECT_EQ(state[236 + 2 + 516], 1);
      EXPECT_NE(ne->recordLayer.ais, nullptr);
      EXPECT_NE(ne->recordLayer.hmacOut, nullptr);
      EXPECT_EQ(other.os, ne->recordLayer.hmacOut.get());
    } else {
      auto& layer = dynamic_cast<rfbsec::SCipherRA4&>(*restored).recordLayer;
      EXPECT_EQ(other.is, layer.ais.get());
      EXPECT_EQ(other.os, layer.aos.get());
    }
  }
}

TEST(RA4ClientTest, FailuresEndTheConnectionAsTheyShould)
{
  struct Case {
    std::string args;
    rfb::U16List offers;
    std::string clientOutput;
    std::string serverError;
    int keyBits = 2048;
  };
  const Case cases[] = {
      // A wrong key-confirmation digest: the client is not told.
      {"0x0202 alice x baddigest", {0x0202}, "{\"closed\": true}\n",
       "RFB protocol error: security failure (digest mismatch)"},
      // A record changed on the way: likewise.
      {"0x0303 alice x tamper", {0x0303}, "{\"closed\": true}\n", "AES authentication failure"},
      // A refused password: the client hears why, over the record layer.
      {"0x0204 alice wrong refused", {0x0204},
       "{\"close\": \"Either the username was not recognised, or the password was incorrect\", "
       "\"flags\": 1, \"type\": \"AuthFailure\"}\n",
       "Either the username was not recognised, or the password was incorrect"},
      // A suite the server does not offer.
      {"0x0303 alice x refused", {0x0202, 0x0204},
       "{\"close\": \"No matching cipher suites\", \"flags\": 1, \"type\": "
       "\"NoMatchingCipherSuites\"}\n",
       "No matching cipher suites"},
      // The server's own key is too small for the suite: the key exchange
      // never starts, and the client is not told why.
      {"0x0303 alice x silent", {0x0303}, "{\"closed\": true}\n",
       "RSA key size of 1024 bits does not meet the 2048 bits required for RA4_256", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Conversation conv = converse(c.args, c.offers, c.keyBits);
    EXPECT_EQ(conv.clientOutput, c.clientOutput);
    EXPECT_EQ(conv.clientStatus, 0);
    EXPECT_EQ(conv.serverError, c.serverError);
  }
}

TEST(RA4ClientTest, ClientKeyExponentIsOddAndAtMost32Bits)
{
  // Refused before the server's half nonce is encrypted to the key, and
  // the client is not told why.
  struct Case {
    const char* exponent;
    bool accepted;
  } cases[] = {
      {"3", true}, {"65537", true}, {"1", false}, {"2", false}, {"65536", false},
      {"4294967297", false},  // 33 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exponent);
    std::string exponent = std::string(" --rsa-exponent ") + c.exponent;
    if (c.accepted) {
      Conversation conv = converse(std::string("0x0202 ") + user + " '" + password +
                                   "' normal" + exponent);
      EXPECT_EQ(conv.clientStatus, 0) << conv.clientOutput;
      EXPECT_EQ(conv.serverError, "");
      EXPECT_NE(conv.clientOutput.find("\"name\": \"rido-ra4\""), std::string::npos)
          << conv.clientOutput;
    } else {
      Conversation conv = converse("0x0202 alice x keyonly" + exponent);
      EXPECT_EQ(conv.clientOutput, "{\"closed\": true}\n");
      EXPECT_EQ(conv.clientStatus, 0);
      EXPECT_EQ(conv.serverError, "RFB protocol error: illegal key size");
    }
  }
}

}  // namespace
