// The printer side of the root coprocess in a forked child, over a real
// socket pair, and the X server's side of it in the test process.
//
// The child serves "RootCoprocess" with print::RootCoprocessPrinting for the
// user ID it is given, as the coprocess does (empty environment, blocking
// reads, one message at a time); when the test closes its end, the child
// destroys the reader, which removes the printers it added, and exits.

#ifndef TESTS_RIDO_SUPPORT_PRINTINGCOPROCESS_H
#define TESTS_RIDO_SUPPORT_PRINTINGCOPROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "rido/AddRemPrinterIpc.h"

namespace ridotest {

class PrintingCoprocess {
public:
  // In the child, setup runs before the reader exists (it chooses the CUPS
  // library, registers test readers, prepares files) and atEnd after the
  // reader has been destroyed.
  PrintingCoprocess(int uid, const std::function<void(io::MsgIpc*)>& setup,
                    const std::function<void()>& atEnd = nullptr);
  ~PrintingCoprocess();
  PrintingCoprocess(const PrintingCoprocess&) = delete;
  PrintingCoprocess& operator=(const PrintingCoprocess&) = delete;

  // A request whose body the test writes itself, and its reply.
  struct Reply {
    int result;
    int status;
  };
  Reply send(const char* name, const std::vector<std::string>& str8Fields);
  Reply sendRaw(const char* name, const std::vector<uint8_t>& body);
  // The two halves of send: a request sent without waiting (several may be
  // on their way at once, on this channel and on others), and the next
  // reply.
  void post(const char* name, const std::vector<std::string>& str8Fields);
  Reply collect();
  // Whether a reply has come and waits to be collected, without waiting
  // for one; only for a reply to a request posted when every earlier reply
  // had been collected, since the channel may hold those read ahead.
  bool replyArrived();

  // Closes the test's end without waiting: the child ends its session
  // while the test goes on. finish then waits for it.
  void hangUp();

  // Closes the test's end and waits for the child: its exit status (128
  // plus the signal when killed). What it wrote on standard error is in
  // childErr afterwards.
  int finish();

  pid_t pid;
  std::unique_ptr<io::MsgIpc> channel;
  std::unique_ptr<print::AddRemPrinterIpc> printer;
  std::string childErr;

private:
  int errPipe;
  // The test's end of the channel, while the channel has it.
  int fd;
};

}  // namespace ridotest

#endif
