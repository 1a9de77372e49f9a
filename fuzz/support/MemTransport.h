// A channel transport for the fuzz targets that play the unprivileged side
// themselves: its input is one prepared block of framed requests, or the
// requests that the target feeds it one by one as it learns what to send;
// its output (the replies) is kept in memory. The channel that accepts it
// owns it and deletes it when it shuts it down.

#ifndef FUZZ_SUPPORT_MEMTRANSPORT_H
#define FUZZ_SUPPORT_MEMTRANSPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "lib1/io/Io.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace fuzzsupport {

class MemTransport : public io::Io {
public:
  // data must outlive the transport.
  MemTransport(const uint8_t* data, int len);
  // An input that feed fills.
  MemTransport();

  // Appends bytes to the input of a transport made without a block.
  void feed(const uint8_t* data, int len);

  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override;
  const char* description() override { return "<fuzz>"; }
  const char* peerName() override { return ""; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  void setTimeout(int) override {}

  // A reply as the channel framed it: its message name, then its body.
  struct Reply {
    std::string name;
    std::string body;
  };
  // The replies written since the last call; a reply cut short aborts.
  std::vector<Reply> takeReplies();

  rdr::MemInStream input;
  rdr::MemIoStream fed;
  rdr::MemOutStream output;

private:
  int consumed = 0;
};

}  // namespace fuzzsupport

#endif
