// Fuzz target for the coprocess's security service as the X server reaches
// it: svr::RootCoprocessSec with the factories of the coprocess (RA4ne, RA2,
// RA4) and one fixed 2048-bit key (fuzz/support/RA4FuzzKey.hex), fed a
// sequence of named messages per input: "SecIpc" requests (the harness
// writes a reply name of its own, "r1", "r2", ..., the input the rest: the
// state record, the flags and the offer lists), relay messages under the
// latest reply name (abort byte and client bytes, as the input gives them)
// and "GetPublicKey". Connections still under way at the end are aborted,
// as the X server would.
//
// An input is a list of records, each a selector byte, a 16-bit big-endian
// body length and the body (a record cut short takes what is left).
// Properties, checked on what the service writes:
//   - "SecIpc" is never answered under any name; a request that cannot be
//     read fails, and the coprocess would end there: the rest is not read;
//   - a relay message reaches a connection only while one is registered;
//     one without its abort byte fails (the coprocess would end); a non-zero
//     abort byte ends the connection without an answer; otherwise exactly
//     one answer (finished 0 or 1 and the client's bytes), and after
//     finished 1 exactly one outcome: 2 with a user name and a state, or 3
//     with a reason, a type name and the flags, nothing after them;
//   - "GetPublicKey" gets the fixed key's public form.
// A broken property aborts.
//
// Credentials that reach the verifier go to the tests' stand-in PAM; the
// process runs in a mount namespace of its own with empty /tmp and
// /var/run (the failure blacklist), and syslog goes nowhere. Its corpus
// must not lie under /tmp or /var/run, which it covers.

#include <cstdint>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSandbox.h"
#include "fuzz/support/InputRecords.h"
#include "fuzz/support/MemTransport.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/svr/RootCoprocessSec.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/unix/DesktopOwner.h"
#include "libs/svr/unix/PamConversation.h"

namespace {

const int ownerUid = 65534;
const size_t maxInput = 64 * 1024;
const char* const keyFile = "/var/run/secipcfuzz.privatekey";
// The public form of a 2048-bit key: u32 bits, then N and E at 256 bytes.
const size_t publicKeyLength = 4 + 2 * 256;

enum Kind { Request, Relay, GetPublicKey, kindCount };

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "SecIpcFuzz: %s\n", what);
    std::abort();
  }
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

struct Harness {
  Harness()
  {
    fuzzsupport::preload(PAM_STANDIN);
    fuzzsupport::enterSandbox({{"/tmp", "1777"}, {"/var/run", "0755"}},
                              {{SECIPC_FUZZ_KEY, keyFile}});
    os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
    svr::PamConversation::setLibrarySpec(PAM_STANDIN);
    check(plat::Configuration::global().setParam("RsaPrivateKeyFile", keyFile, 0),
          "RsaPrivateKeyFile cannot be set");
    svr::setDesktopOwnerUid(ownerUid);
  }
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
    if (r.kind == Request)
      requests++;
    r.name = "r" + std::to_string(requests);
    records.push_back(r);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Harness* harness = new Harness;
  (void)harness;
  if (size > maxInput)
    return 0;
  std::vector<Record> records = parse(data, size);

  rdr::MemOutStream wire;
  {
    rdr::OutStreamV4 os(&wire);
    for (const Record& r : records) {
      os.startMsg();
      switch (r.kind) {
      case Request:
        os.writeString8(svr::secIpcMsg);
        os.writeString8(r.name.c_str());
        break;
      case Relay: os.writeString8(r.name.c_str()); break;
      default: os.writeString8(svr::getPublicKeyMsg); break;
      }
      if (!r.body.empty())
        os.writeBytes(r.body.data(), static_cast<int>(r.body.size()));
      os.endMsg(false);
    }
  }

  fuzzsupport::MemTransport* transport = new fuzzsupport::MemTransport(wire.data(), wire.length());
  io::MsgIpc channel(nullptr, "RootCoprocess", true, true);
  channel.accept(transport);
  {
    // In the coprocess's order, and gone before the channel.
    svr::RootCoprocessSec sec(&channel);
    rfbsec::SCipherRA4neFactory ra4ne(&sec.cipherMgr, nullptr, &sec.keyStore);
    rfbsec::SSecTypeRA2Factory ra2(&sec.secTypeMgr, &sec.verifier, &sec.keyStore, nullptr);
    rfbsec::SCipherRA4Factory ra4(&sec.cipherMgr, nullptr, &sec.keyStore);
    std::set<std::string> live;

    for (const Record& r : records) {
      bool failed = false;
      try {
        channel.readMessage();
      } catch (plat::Exception&) {
        failed = true;
      }
      std::vector<fuzzsupport::MemTransport::Reply> replies = transport->takeReplies();
      if (failed) {
        check(replies.empty(), "a failed message was answered");
        check(r.kind == Request || (r.kind == Relay && live.count(r.name) && r.body.empty()),
              "a message that may not fail did");
        break;
      }
      switch (r.kind) {
      case Request:
        check(replies.empty(), "SecIpc was answered");
        live.insert(r.name);
        break;
      case Relay:
        if (!live.count(r.name) || r.body[0] != 0) {
          check(replies.empty(), "an abort, or a message to no connection, was answered");
          live.erase(r.name);
          break;
        }
        check(!replies.empty() && replies[0].name == r.name, "no answer");
        check(!replies[0].body.empty(), "an answer without its finished byte");
        if (replies[0].body[0] == 0) {
          check(replies.size() == 1, "more than an answer");
          break;
        }
        check(replies[0].body[0] == 1, "finished byte other than 0 or 1");
        check(replies.size() == 2 && replies[1].name == r.name, "no outcome");
        checkOutcome(replies[1].body);
        live.erase(r.name);
        break;
      default:
        check(replies.size() == 1 && replies[0].name == svr::getPublicKeyReplyMsg,
              "GetPublicKey not answered once");
        check(replies[0].body.size() == publicKeyLength, "not the fixed key");
        break;
      }
    }
    // Connections still under way end as the X server's aborts end them,
    // read from a transport of their own.
    if (!live.empty()) {
      rdr::MemOutStream aborts;
      {
        rdr::OutStreamV4 os(&aborts);
        for (const std::string& name : live) {
          os.startMsg();
          os.writeString8(name.c_str());
          os.writeU8(1);
          os.endMsg(false);
        }
      }
      delete channel.release();
      transport = new fuzzsupport::MemTransport(aborts.data(), aborts.length());
      channel.accept(transport);
      for (size_t i = 0; i < live.size(); i++)
        channel.readMessage();
      check(transport->output.length() == 0, "an abort was answered");
    }
  }
  return 0;
}
