// Fuzz target for the coprocess's security service as the X server reaches
// it: svr::RootCoprocessSec with the factories of the coprocess (RA4ne, RA2,
// RA4, and single sign-on through the coprocess's Kerberos acceptor) and one
// fixed 2048-bit key (fuzz/support/RA4FuzzKey.hex), fed a sequence of named
// messages per input. Connections still under way at the end are aborted,
// as the X server would.
//
// An input is a list of records, each a selector byte, a 16-bit big-endian
// body length and the body (a record cut short takes what is left). The
// selector (modulo 5) is:
//   0  a "SecIpc" request: the harness writes a reply name of its own, "r1",
//      "r2", ..., the body the rest (the state record, the flags and the
//      offer lists);
//   1  a relay message under the latest reply name: abort byte and client
//      bytes, as the body gives them;
//   2  "GetPublicKey";
//   3  a connection with a genuine client (fuzz/support/RfbClient.h): the
//      harness makes the request itself (the next reply name, the offers of
//      every RA2 and single sign-on type that can be handed over, the RA4
//      suites, methods 1 and 4), and the client runs the key exchange of
//      the version body[0] picks (3.7, 3.8, 4.0, 4.1, 5.0; modulo 5) with
//      the security type or suite body[1] picks (13, 133, 6, 130, 14, 134,
//      12, 132 modulo 8; RA4_128, RA4_256, RA4ne_128 modulo 3) through as
//      many relay messages as it takes; the rest of the body, when there is
//      one, is then sent as record 4 sends it;
//   4  bytes of the client of the latest connection, when it has one: before
//      version 5 through its EAX stream, with version 5 one message (its
//      type first) through its record layer. What the client answers to the
//      server's bytes (the renewal of keys in RFB 5) follows on its own.
// The random stream is seeded afresh for every input, so that an input
// always meets the same nonces and keys.
//
// Properties, checked on what the service writes:
//   - "SecIpc" is never answered under any name; a request that cannot be
//     read fails, and the coprocess would end there: the rest is not read;
//   - a relay message reaches a connection only while one is registered;
//     one without its abort byte fails (the coprocess would end); a non-zero
//     abort byte ends the connection without an answer; otherwise exactly
//     one answer (finished 0 or 1 and the client's bytes), at once or, after
//     a refused password, once PAM's failure delay has passed on the
//     harness's clock, and after finished 1 exactly one outcome: 2 with a
//     user name and a state, or 3 with a reason, a type name and the flags,
//     nothing after them;
//   - a connection is accepted (outcome 2) only when its client has sent
//     the stand-in PAM's password or a single sign-on token that the
//     stand-in GSSAPI establishes ("ok:", "echo:");
//   - "GetPublicKey" gets the fixed key's public form.
// A broken property aborts.
//
// Credentials that reach the verifier go to the tests' stand-in PAM, which
// asks for a failure delay of 1 ms after a refused password; the single
// sign-on tokens to the stand-in GSSAPI (tests/libs/sso/standin). The
// process runs in a mount namespace of its own with empty /tmp and /var/run
// (the failure blacklist), and syslog goes nowhere. Its corpus must not lie
// under /tmp or /var/run, which it covers.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/FixedRsaKey.h"
#include "fuzz/support/FuzzSandbox.h"
#include "fuzz/support/InputRecords.h"
#include "fuzz/support/MemTransport.h"
#include "fuzz/support/RfbClient.h"
#include "fuzz/support/SeededRandom.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Time.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/sso/SAuthSSOFactory.h"
#include "libs/sso/SSecTypeSSOFactory.h"
#include "libs/sso/unix/GaiDirect.h"
#include "libs/sso/unix/GssApi.h"
#include "libs/sso/unix/RootSecAcceptorFactory.h"
#include "libs/svr/RootCoprocessSec.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/unix/DesktopOwner.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/PamConversation.h"

namespace {

const int ownerUid = 65534;
const size_t maxInput = 64 * 1024;
const char* const keyFile = "/var/run/secipcfuzz.privatekey";
const char* const gssLibrary = "/var/run/gss-standin.so";
// The public form of a 2048-bit key: u32 bits, then N and E at 256 bytes.
const size_t publicKeyLength = 4 + 2 * 256;

enum Kind { Request, Relay, GetPublicKey, Genuine, Plain, kindCount };

struct Version {
  int major;
  int minor;
};
const Version versions[] = {{3, 7}, {3, 8}, {4, 0}, {4, 1}, {5, 0}};
// The types that the coprocess hands over: RA2r, RA2ne, SSOr and SSOne.
const int secTypes[] = {13, 133, 6, 130, 14, 134, 12, 132};
const int suites[] = {0x0202, 0x0303, 0x0204};

const unsigned char randomSeed[fuzzsupport::randomSeedLength] = {
    'S', 'e', 'c', 'I', 'p', 'c', 'F', 'u', 'z', 'z'};

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "SecIpcFuzz: %s\n", what);
    std::abort();
  }
}

// The harness's clock: it moves only when the harness waits for a held
// answer.
plat::Time clockNow = 0;

plat::Time harnessClock(plat::Time, bool*)
{
  return clockNow;
}

// Whether the outcome is one of the two forms, read to its end (the state
// of message 2 runs to the end of the message).
void checkOutcome(const std::string& body)
{
  check(!body.empty(), "empty outcome");
  uint8_t kind = static_cast<uint8_t>(body[0]);
  check(kind == svr::secIpcAccepted || kind == svr::secIpcClosed, "unknown outcome");
  size_t at = 1;
  auto str8 = [&] {
    check(at < body.size(), "outcome cut short");
    size_t n = static_cast<uint8_t>(body[at]);
    check(at + 1 + n <= body.size(), "outcome string cut short");
    at += 1 + n;
  };
  str8();
  if (kind == svr::secIpcAccepted)
    return;
  str8();
  check(at + 1 == body.size(), "closed outcome of the wrong length");
}

// The request the X server makes for a client of that version, with the
// offers of the coprocess's types, suites and methods.
std::string genuineRequest(const Version& v)
{
  rdr::MemOutStream out;
  // The state record: copy rect, cursor, desktop size; the versions in
  // use, the client's and the one sent; the desktop; no encodings or
  // extensions; 32-bit true colour; no extension state.
  out.writeU8(0);
  out.writeU8(0);
  out.writeU8(1);
  for (int i = 0; i < 3; i++) {
    out.writeU8(static_cast<uint8_t>(v.major));
    out.writeU8(static_cast<uint8_t>(v.minor));
  }
  out.writeU32(1024);
  out.writeU32(768);
  out.writeU8(4);
  out.writeBytes("desk", 4);
  out.writeU16(0);
  out.writeU16(0);
  const uint8_t pixelFormat[16] = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  out.writeBytes(pixelFormat, sizeof(pixelFormat));
  out.writeU8(0);
  // No connection flags.
  out.writeU8(0);
  rfb::U16List types;
  types.assign(std::begin(secTypes), std::end(secTypes));
  types.write(out);
  rfb::U16List().write(out);
  rfb::U16List{0x0303, 0x0202, 0x0204}.write(out);
  rfb::U16List{1, 4}.write(out);
  rfb::U16List().write(out);
  return std::string(reinterpret_cast<const char*>(out.data()),
                     static_cast<size_t>(out.length()));
}

struct Harness {
  Harness()
  {
    fuzzsupport::preload(PAM_STANDIN);
    // The binding checks who can change the GSSAPI library and its
    // directories: it gets a copy in a directory that only root can change.
    fuzzsupport::enterSandbox({{"/tmp", "1777"}, {"/var/run", "0755"}},
                              {{SECIPC_FUZZ_KEY, keyFile}, {GSS_STANDIN, gssLibrary}});
    os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
    svr::PamConversation::setLibrarySpec(PAM_STANDIN);
    sso::GssApi::dllPath_ = gssLibrary;
    check(plat::Configuration::global().setParam("RsaPrivateKeyFile", keyFile, 0),
          "RsaPrivateKeyFile cannot be set");
    svr::setDesktopOwnerUid(ownerUid);
    // The checks run here, as in the coprocess.
    svr::useDirectChecks();
    sso::useGaiDirect();
    plat::monotonicClockHook = harnessClock;
    // The clients use the server's key as theirs.
    clientKey.reset(new fuzzsupport::FixedRsaKey(keyFile));
  }

  std::unique_ptr<fuzzsupport::FixedRsaKey> clientKey;
};

struct Record {
  Kind kind;
  std::string body;
  // The reply name a request carries, or a relay message bears.
  std::string name;
};

std::vector<Record> parse(const uint8_t* data, size_t size)
{
  std::vector<Record> records;
  int requests = 0;
  for (const fuzzsupport::InputRecord& in : fuzzsupport::splitRecords(data, size, kindCount)) {
    Record r;
    r.kind = static_cast<Kind>(in.kind);
    r.body = in.body;
    if (r.kind == Request || r.kind == Genuine)
      requests++;
    r.name = "r" + std::to_string(requests);
    records.push_back(r);
  }
  return records;
}

// One connection of an input.
struct Connection {
  bool live = false;
  // Null for a connection whose bytes the input gives raw, and once the
  // client has given up.
  std::unique_ptr<fuzzsupport::RfbClient> client;
  // What the input had the client send, before any encryption.
  std::string sent;
};

// What the service wrote for one input, as the X server sees it.
class Run {
public:
  Run(fuzzsupport::MemTransport* transport, io::MsgIpc* channel, plat::TimerManager* timers,
      crypto::RsaPrivateKeyGetter* clientKey)
    : transport(transport), channel(channel), timers(timers), clientKey(clientKey)
  {
  }

  // False once the coprocess would have ended.
  bool record(const Record& r);
  // Aborts the connections still under way.
  void abortLive();

private:
  typedef std::vector<fuzzsupport::MemTransport::Reply> Replies;

  // Writes one message and lets the service read it: false when the
  // reading failed.
  bool deliver(const char* name, const std::string& prefix, const std::string& body,
               Replies& replies);
  // A relay message with abort byte 0 to a live connection, and its
  // answer, whose bytes for the client go to forClient; false when the
  // phase ended.
  bool relay(const std::string& name, const std::string& bytes, std::string& forClient);
  void checkAnswer(const std::string& name, Replies& replies, std::string& forClient,
                   bool& ended);
  // Sends the client's bytes and hands it the answers, as long as it has
  // something to say and the phase goes on.
  void drive(const std::string& name, std::string bytes);
  void takeAnswer(Connection& c, const std::string& forClient, std::string& bytes);
  void startGenuine(const Record& r);

  fuzzsupport::MemTransport* transport;
  io::MsgIpc* channel;
  plat::TimerManager* timers;
  crypto::RsaPrivateKeyGetter* clientKey;
  std::map<std::string, Connection> connections;
};

bool Run::deliver(const char* name, const std::string& prefix, const std::string& body,
                  Replies& replies)
{
  rdr::MemOutStream wire;
  {
    rdr::OutStreamV4 os(&wire);
    os.startMsg();
    os.writeString8(name);
    if (!prefix.empty())
      os.writeString8(prefix.c_str());
    if (!body.empty())
      os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
  }
  transport->feed(wire.data(), wire.length());
  bool failed = false;
  try {
    channel->readMessage();
  } catch (plat::Exception&) {
    failed = true;
  }
  replies = transport->takeReplies();
  if (failed)
    check(replies.empty(), "a failed message was answered");
  return !failed;
}

void Run::checkAnswer(const std::string& name, Replies& replies, std::string& forClient,
                      bool& ended)
{
  if (replies.empty()) {
    // Held back for PAM's failure delay: due once the harness's clock has
    // passed it, not before.
    int ms = timers->getNextTimeout();
    check(ms >= 0 && ms <= (PAM_STANDIN_DELAY_US + 999) / 1000,
          "no answer, and none held back for PAM's delay");
    clockNow += plat::Time(ms) * plat::ticksPerMs;
    timers->processTimers();
    replies = transport->takeReplies();
  }
  check(!replies.empty() && replies[0].name == name, "no answer");
  const std::string& answer = replies[0].body;
  check(!answer.empty(), "an answer without its finished byte");
  forClient = answer.substr(1);
  ended = answer[0] != 0;
  if (!ended) {
    check(replies.size() == 1, "more than an answer");
    return;
  }
  check(answer[0] == 1, "finished byte other than 0 or 1");
  check(replies.size() == 2 && replies[1].name == name, "no outcome");
  checkOutcome(replies[1].body);
  Connection& c = connections[name];
  if (replies[1].body[0] == svr::secIpcAccepted)
    check(c.sent.find("standin") != std::string::npos || c.sent.find("ok:") != std::string::npos ||
              c.sent.find("echo:") != std::string::npos,
          "accepted without the password or a ticket");
  c.live = false;
  c.client.reset();
}

bool Run::relay(const std::string& name, const std::string& bytes, std::string& forClient)
{
  Replies replies;
  check(deliver(name.c_str(), "", std::string(1, '\0') + bytes, replies),
        "a relay message failed");
  bool ended;
  checkAnswer(name, replies, forClient, ended);
  return !ended;
}

void Run::takeAnswer(Connection& c, const std::string& forClient, std::string& bytes)
{
  bytes.clear();
  if (!c.client)
    return;
  try {
    bytes = c.client->receive(forClient);
  } catch (plat::Exception&) {
    // The server broke off or the input led the client astray: the input
    // drives the connection no further.
    c.client.reset();
  }
}

void Run::drive(const std::string& name, std::string bytes)
{
  Connection& c = connections[name];
  while (!bytes.empty() && c.live) {
    std::string forClient;
    if (!relay(name, bytes, forClient))
      return;
    takeAnswer(c, forClient, bytes);
  }
}

void Run::startGenuine(const Record& r)
{
  const std::string& body = r.body;
  const Version& v = versions[(body.empty() ? 0 : static_cast<uint8_t>(body[0])) % 5];
  int pick = body.size() < 2 ? 0 : static_cast<uint8_t>(body[1]);
  int choice = v.major < 5 ? secTypes[pick % 8] : suites[pick % 3];

  Replies replies;
  check(deliver(svr::secIpcMsg, r.name, genuineRequest(v), replies),
        "the harness's request failed");
  check(replies.empty(), "SecIpc was answered");
  Connection& c = connections[r.name];
  c.live = true;
  c.client.reset(new fuzzsupport::RfbClient(v.major, v.minor, choice, clientKey));
  drive(r.name, c.client->start());
  if (body.size() > 2 && c.live && c.client) {
    std::string plain = body.substr(2);
    c.sent += plain;
    drive(r.name, c.client->send(plain));
  }
}

bool Run::record(const Record& r)
{
  Replies replies;
  switch (r.kind) {
  case Request:
    if (!deliver(svr::secIpcMsg, r.name, r.body, replies))
      return false;
    check(replies.empty(), "SecIpc was answered");
    connections[r.name].live = true;
    return true;
  case Relay: {
    Connection& c = connections[r.name];
    if (!deliver(r.name.c_str(), "", r.body, replies)) {
      check(c.live && r.body.empty(), "a message that may not fail did");
      return false;
    }
    if (!c.live || r.body[0] != 0) {
      check(replies.empty(), "an abort, or a message to no connection, was answered");
      c.live = false;
      c.client.reset();
      return true;
    }
    c.sent += r.body.substr(1);
    std::string forClient;
    bool ended;
    checkAnswer(r.name, replies, forClient, ended);
    if (ended)
      return true;
    std::string bytes;
    takeAnswer(c, forClient, bytes);
    drive(r.name, bytes);
    return true;
  }
  case GetPublicKey:
    check(deliver(svr::getPublicKeyMsg, "", r.body, replies), "GetPublicKey failed");
    check(replies.size() == 1 && replies[0].name == svr::getPublicKeyReplyMsg,
          "GetPublicKey not answered once");
    check(replies[0].body.size() == publicKeyLength, "not the fixed key");
    return true;
  case Genuine:
    startGenuine(r);
    return true;
  default: {
    Connection& c = connections[r.name];
    if (!c.live || !c.client)
      return true;
    c.sent += r.body;
    drive(r.name, c.client->send(r.body));
    return true;
  }
  }
}

void Run::abortLive()
{
  // From a transport of their own: a message that failed may have been
  // left half read.
  delete channel->release();
  transport = new fuzzsupport::MemTransport();
  channel->accept(transport);
  for (auto& named : connections) {
    if (!named.second.live)
      continue;
    Replies replies;
    check(deliver(named.first.c_str(), "", std::string(1, '\1'), replies),
          "an abort failed");
    check(replies.empty(), "an abort was answered");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Harness* harness = new Harness;
  if (size > maxInput)
    return 0;
  std::vector<Record> records = parse(data, size);

  // The same machine and the same randomness before every input.
  fuzzsupport::seedRandom(randomSeed);
  std::string failures = "/var/run/roridivez-auth/" + std::to_string(ownerUid);
  unlink(failures.c_str());
  clockNow = 1000 * plat::ticksPerSecond;
  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);

  fuzzsupport::MemTransport* transport = new fuzzsupport::MemTransport();
  io::MsgIpc channel(nullptr, "RootCoprocess", true, true);
  channel.accept(transport);
  {
    // In the coprocess's order, and gone before the channel.
    svr::RootCoprocessSec sec(&channel);
    rfbsec::SCipherRA4neFactory ra4ne(&sec.cipherMgr, nullptr, &sec.keyStore);
    rfbsec::SSecTypeRA2Factory ra2(&sec.secTypeMgr, &sec.verifier, &sec.keyStore, nullptr);
    rfbsec::SCipherRA4Factory ra4(&sec.cipherMgr, nullptr, &sec.keyStore);
    sso::RootSecAcceptorFactory ssoAcceptors;
    sso::SSecTypeSSOFactory ssoTypes(&sec.secTypeMgr, &ssoAcceptors, &sec.verifier,
                                     &sec.keyStore, nullptr);
    sso::SAuthSSOFactory ssoMethod(&sec.authMgr, &ssoAcceptors);

    Run run(transport, &channel, &timers, harness->clientKey.get());
    for (const Record& r : records) {
      if (!run.record(r))
        break;
    }
    run.abortLive();
  }
  return 0;
}
