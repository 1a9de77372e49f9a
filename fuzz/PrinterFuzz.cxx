// Feeds arbitrary printer request bodies to the root coprocess's printer
// reader. The first byte chooses the message ("printerAdd", "printerRem",
// "printerSetAllowed", "printerTidy"); the rest is its body. Every request
// must be answered with "printerResult" and nothing may escape the reader.
//
// The reader talks to the stand-in CUPS library, never to a print service,
// and the process works in a mount namespace of its own with an empty /tmp,
// so that a tidy sweeps only that, and an empty /var/run for the users'
// printer locks: it refuses to run where it cannot have them. Each request
// whose body fails to parse writes one line on standard error; a campaign
// may want -close_fd_mask=2.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/FuzzSandbox.h"
#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/os/AppInfo.h"
#include "rido/CupsApi.h"
#include "rido/RootCoprocessPrinting.h"

namespace {

// The desktop owner of the fuzzed coprocess: the seeds name it in their
// device URIs.
const int ownerUid = 65534;
const size_t maxBody = 32 * 1024;

const char* const names[] = {"printerAdd", "printerRem", "printerSetAllowed", "printerTidy"};

template <class F>
F standIn(const char* name)
{
  return fuzzsupport::symbolOf<F>(CUPS_STANDIN, name);
}

class Replies : public io::MsgIpc::Reader {
public:
  explicit Replies(io::MsgIpc* ch) : io::MsgIpc::Reader(ch)
  {
    ch->registerReader("printerResult", this);
  }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    is->readU8();
    is->readU16();
    answered = true;
    return true;
  }
  bool answered = false;
};

struct Harness {
  Harness()
  {
    // Loaded before the private /tmp hides the build tree, which may itself
    // lie under /tmp; the binding's load by the same path reuses it.
    standIn<void (*)()>("standinReset");
    fuzzsupport::enterSandbox({{"/tmp", "1777"}, {"/var/run", "0755"}});
    os::AppInfo::set("Rido-root", "Maker", "qel", nullptr, nullptr);
    cups::setLibrarySpec(CUPS_STANDIN);
    int ppd = open("/tmp/printerfuzz.ppd", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (ppd < 0 || write(ppd, "*PPD-Adobe: \"4.3\"\n", 18) != 18) {
      perror("PrinterFuzz: /tmp/printerfuzz.ppd");
      abort();
    }
    close(ppd);
    int fds[2];
    createSocketPair(fds);
    coprocess = new io::MsgIpc(nullptr, "RootCoprocess", true);
    coprocess->accept(new io::FdIo(fds[1], true, false, -1, -1, true));
    server = new io::MsgIpc(nullptr, "root", true);
    server->accept(new io::FdIo(fds[0], true, false, -1, -1, true));
    printing = new print::RootCoprocessPrinting(coprocess, ownerUid);
    replies = new Replies(server);
  }

  io::MsgIpc* coprocess;
  io::MsgIpc* server;
  print::RootCoprocessPrinting* printing;
  Replies* replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Harness* harness = new Harness;
  if (size == 0)
    return 0;
  // The same printers before every request: one of the owner's, one of
  // another user, one that is no shared printer.
  standIn<void (*)()>("standinReset")();
  auto addPrinter = standIn<void (*)(const char*, const char*)>("standinAddPrinter");
  addPrinter("taken", "qel:/h/65534@1");
  addPrinter("foreign", "qel:/h/1000@5");
  addPrinter("plain", "ipp://elsewhere/printers/plain");

  size_t bodySize = size - 1 < maxBody ? size - 1 : maxBody;
  rdr::FramedOutStream* os = harness->server->startMessage(names[data[0] % 4]);
  if (bodySize > 0)
    os->writeBytes(data + 1, static_cast<int>(bodySize));
  os->endMsg(true);

  try {
    harness->coprocess->readMessage();
    harness->replies->answered = false;
    harness->server->readMessage("printerResult");
  } catch (plat::Exception& e) {
    fprintf(stderr, "PrinterFuzz: %s\n", e.text);
    abort();
  }
  if (!harness->replies->answered)
    abort();
  return 0;
}
