// Shared printers through the root coprocess: each operation sends its
// message over the coprocess link and waits for "printerResult".

#ifndef RIDO_ADDREMPRINTERIPC_H
#define RIDO_ADDREMPRINTERIPC_H

#include "lib1/io/MsgIpc.h"
#include "rido/AddRemPrinter.h"

namespace print {

class AddRemPrinterIpc : public AddRemPrinter, private io::MsgIpc::Reader {
public:
  // Registers the reader of "printerResult" on the channel.
  explicit AddRemPrinterIpc(io::MsgIpc* channel);
  ~AddRemPrinterIpc() override;

  // The texts go out cut to 255 bytes each.
  bool add(const char* name, const char* info, const char* ppdFile, const char* uriTail,
           const char* allowedUsers, const char* uriHead) override;
  bool remove(const char* name) override;
  bool setAllowed(const char* name, const char* users) override;
  void tidy() override;

  // The result flag of the last reply.
  bool result;

private:
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;

  // Ends the request and waits for its reply.
  bool finish(rdr::FramedOutStream* os);
};

}  // namespace print

#endif
