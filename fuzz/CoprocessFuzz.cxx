// Fuzz target for the root coprocess as the X server reaches it: its readers
// registered in the coprocess's order ("UpcPam" and "UpcEtcPasswd", the
// printer messages, "gss", "UacPam"), fed a sequence of named messages per
// input, so that sequences (a context created then stepped, a printer added
// then removed, a tidy in between, checks that arm the blacklist) are tried.
//
// An input is a list of records, each a selector byte, a 16-bit big-endian
// body length and the body (a record cut short takes what is left). The
// selector picks the message name from `names`; the last name is one that no
// reader knows. Each request must get exactly one well-formed reply of its
// own name, with these exceptions:
//   - a name that no reader knows gets nothing, and the coprocess goes on;
//   - a check message whose fields cannot be read (a string longer than 256
//     bytes, a body shorter than its fields) gets nothing, and the failure
//     reaches the message loop, which ends the coprocess: the rest of the
//     input is never read.
// A broken property aborts.
//
// PAM, CUPS and GSSAPI are the tests' stand-in libraries; the process runs
// in a mount namespace of its own with empty /tmp (the print sockets'
// rendezvous root) and /var/run (the failure blacklist, the printer locks),
// and syslog goes nowhere. It refuses to run where it cannot have them. Its
// corpus must not lie under /tmp or /var/run, which it covers.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSandbox.h"
#include "fuzz/support/InputRecords.h"
#include "fuzz/support/MemTransport.h"
#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "libs/sso/unix/GssApi.h"
#include "libs/sso/unix/GssMessages.h"
#include "libs/svr/UpcStatus.h"
#include "libs/svr/unix/PamConversation.h"
#include "rido/CupsApi.h"
#include "rido/PrinterMessages.h"
#include "rido/RootCoprocessReaders.h"

namespace {

// The desktop owner of the fuzzed coprocess: the seeds name it in their
// device URIs.
const int ownerUid = 65534;
const size_t maxInput = 64 * 1024;
const char* const gssLibrary = "/var/run/gss-standin.so";
const char* const ppdFile = "/tmp/coprocessfuzz.ppd";

enum Kind { UpcPam, UpcEtcPasswd, PrinterAdd, PrinterRem, PrinterSetAllowed, PrinterTidy, Gss,
            UacPam, Unknown, kindCount };

const char* const names[kindCount] = {
    svr::upcPamMsg,       svr::upcEtcPasswdMsg,       print::printerAddMsg,
    print::printerRemMsg, print::printerSetAllowedMsg, print::printerTidyMsg,
    sso::gssMsg,          svr::uacPamMsg,              "printerAddNothing"};

void check(bool ok, const char* what)
{
  if (!ok) {
    std::fprintf(stderr, "CoprocessFuzz: %s\n", what);
    std::abort();
  }
}

// Reads a body byte by byte, as the layouts describe it; every read past
// the end, and every string over its limit, makes it bad.
class Cursor {
public:
  Cursor(const std::string& s) : s(s), at(0), bad(false) {}
  uint32_t u(int bytes)
  {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) {
      if (at >= s.size()) {
        bad = true;
        return 0;
      }
      v = (v << 8) | static_cast<uint8_t>(s[at++]);
    }
    return v;
  }
  std::string bytes(uint32_t n)
  {
    if (bad || n > s.size() - at) {
      bad = true;
      return std::string();
    }
    std::string b = s.substr(at, n);
    at += n;
    return b;
  }
  std::string str32(uint32_t max)
  {
    uint32_t n = u(4);
    if (n > max)
      bad = true;
    return bytes(n);
  }
  bool atEnd() const { return !bad && at == s.size(); }

  const std::string& s;
  size_t at;
  bool bad;
};

// Whether the coprocess can read the fields of a check message (it ignores
// what follows them).
bool checkFieldsReadable(Kind kind, const std::string& body)
{
  Cursor c(body);
  c.str32(svr::upcRequestMaxLength);
  c.str32(svr::upcRequestMaxLength);
  if (kind != UpcEtcPasswd)
    c.str32(svr::upcRequestMaxLength);
  if (kind == UpcPam)
    c.u(1);
  return !c.bad;
}

void checkUpcReply(const std::string& body)
{
  Cursor c(body);
  uint32_t status = c.u(1);
  check(status <= svr::UpcError, "check reply with an unknown status");
  if (status != svr::UpcRefused)
    c.str32(svr::upcReplyMaxLength);
  check(c.atEnd(), "check reply of the wrong length");
}

void checkPrinterReply(const std::string& body)
{
  Cursor c(body);
  check(c.u(1) <= 1, "printer result other than 0 or 1");
  c.u(2);
  check(c.atEnd(), "printer reply of the wrong length");
}

// Returns the context id of a new context, else 0.
uint32_t checkGssReply(const std::string& request, const std::string& body)
{
  Cursor c(body);
  uint32_t op = c.u(1);
  int requested = request.empty() ? -1 : static_cast<uint8_t>(request[0]);
  if (requested < sso::gssOpNewContext || requested > sso::gssOpStep)
    check(op == sso::gssOpError, "a malformed request was not refused");
  else
    check(op == sso::gssOpError || static_cast<int>(op) == requested,
          "reply for another operation");
  uint32_t id = 0;
  switch (op) {
  case sso::gssOpError:
    check(!c.str32(sso::gssMaxErrorLength - 1).empty(), "error reply without a text");
    if (request.empty())
      check(c.s.substr(5) == "End of message", "empty request not reported as such");
    break;
  case sso::gssOpNewContext:
    id = c.u(4);
    check(id != 0, "context id 0");
    break;
  case sso::gssOpDeleteContext:
    break;
  case sso::gssOpStep:
    c.bytes(c.u(2));
    switch (c.u(1)) {
    case 0:
      break;
    case 1: {
      c.str32(sso::gssMaxNameLength);
      c.str32(sso::gssMaxNameLength);
      uint32_t notes = c.u(1);
      check(notes <= 3, "more than three mapping notes");
      for (uint32_t i = 0; i < notes; i++)
        c.str32(sso::gssMaxMessageLength);
      break;
    }
    default:
      check(false, "complete byte other than 0 or 1");
    }
    break;
  default:
    check(false, "unknown reply operation");
  }
  check(c.atEnd(), "gss reply of the wrong length");
  return op == sso::gssOpNewContext ? id : 0;
}

struct Request {
  Kind kind;
  std::string body;
};

struct Harness {
  Harness()
  {
    // Loaded while the build tree is visible: it may lie under /tmp.
    fuzzsupport::preload(CUPS_STANDIN);
    fuzzsupport::preload(PAM_STANDIN);
    // The binding checks who can change the GSSAPI library and its
    // directories: it gets a copy in a directory that only root can change.
    fuzzsupport::enterSandbox({{"/tmp", "1777"}, {"/var/run", "0755"}},
                              {{GSS_STANDIN, gssLibrary}});
    os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
    cups::setLibrarySpec(CUPS_STANDIN);
    svr::PamConversation::setLibrarySpec(PAM_STANDIN);
    sso::GssApi::dllPath_ = gssLibrary;
    FILE* ppd = std::fopen(ppdFile, "we");
    check(ppd && std::fputs("*PPD-Adobe: \"4.3\"\n", ppd) >= 0 && std::fclose(ppd) == 0,
          "cannot write the PPD file");
  }
};

// The same machine before every input: the printers of PrinterFuzz, and no
// failures counted against the owner.
void resetMachine()
{
  fuzzsupport::symbolOf<void (*)()>(CUPS_STANDIN, "standinReset")();
  auto addPrinter =
      fuzzsupport::symbolOf<void (*)(const char*, const char*)>(CUPS_STANDIN, "standinAddPrinter");
  addPrinter("taken", "qel:/h/65534@1");
  addPrinter("foreign", "qel:/h/1000@5");
  addPrinter("plain", "ipp://elsewhere/printers/plain");
  std::string failures = "/var/run/roridivez-auth/" + std::to_string(ownerUid);
  unlink(failures.c_str());
}

std::vector<Request> parse(const uint8_t* data, size_t size)
{
  std::vector<Request> requests;
  for (const fuzzsupport::InputRecord& in : fuzzsupport::splitRecords(data, size, kindCount))
    requests.push_back(Request{static_cast<Kind>(in.kind), in.body});
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Harness* harness = new Harness;
  (void)harness;
  if (size > maxInput)
    return 0;
  resetMachine();
  std::vector<Request> requests = parse(data, size);

  rdr::MemOutStream wire;
  {
    rdr::OutStreamV4 os(&wire);
    for (const Request& r : requests) {
      os.startMsg();
      os.writeString8(names[r.kind]);
      if (!r.body.empty())
        os.writeBytes(r.body.data(), static_cast<int>(r.body.size()));
      os.endMsg(false);
    }
  }

  fuzzsupport::MemTransport* transport = new fuzzsupport::MemTransport(wire.data(), wire.length());
  io::MsgIpc channel(nullptr, "RootCoprocess", true, true);
  channel.accept(transport);
  uint32_t lastContext = 0;
  {
    RootCoprocessReaders readers(&channel, ownerUid);

    for (const Request& r : requests) {
      bool isCheck = r.kind == UpcPam || r.kind == UpcEtcPasswd || r.kind == UacPam;
      bool ended = false;
      try {
        channel.readMessage();
      } catch (rdr::EndOfStream&) {
        check(false, "the coprocess ran out of requests");
      } catch (plat::Exception&) {
        ended = true;
      }
      std::vector<fuzzsupport::MemTransport::Reply> replies = transport->takeReplies();
      if (isCheck && !checkFieldsReadable(r.kind, r.body)) {
        check(ended, "a malformed check message did not end the coprocess");
        check(replies.empty(), "a malformed check message was answered");
        break;
      }
      check(!ended, "a request ended the coprocess");
      if (r.kind == Unknown) {
        check(replies.empty(), "a message that no reader knows was answered");
        continue;
      }
      check(replies.size() == 1, "not exactly one reply");
      const fuzzsupport::MemTransport::Reply& reply = replies[0];
      if (isCheck) {
        check(reply.name == svr::upcReplyName(names[r.kind]).get(), "check reply misnamed");
        checkUpcReply(reply.body);
      } else if (r.kind == Gss) {
        check(reply.name == sso::gssResultMsg, "gss reply misnamed");
        uint32_t id = checkGssReply(r.body, reply.body);
        // Ids count from 1 and are never reused.
        if (id) {
          check(id == lastContext + 1, "context ids out of order");
          lastContext = id;
        }
      } else {
        check(reply.name == print::printerResultMsg, "printer reply misnamed");
        checkPrinterReply(reply.body);
      }
    }
  }
  return 0;
}
