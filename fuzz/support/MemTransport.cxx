/*
 * Gives a channel an input and an output in memory and splits what it wrote into named replies.
 * The constructor chooses which input stream the channel reads.
 */
#include "fuzz/support/MemTransport.h"

#include <cstdio>
#include <cstdlib>

#include "lib1/rdr/InStreamV4.h"

namespace fuzzsupport {

MemTransport::MemTransport(const uint8_t* data, int len) : input(data, len), output(-1, 0)
{
  in = &input;
  out = &output;
}

MemTransport::MemTransport() : input(nullptr, 0), output(-1, 0)
{
  in = &fed;
  out = &output;
}

void MemTransport::feed(const uint8_t* data, int len)
{
  fed.writeBytes(data, len);
  fed.flush();
}

void MemTransport::shutdown(bool, bool)
{
  // The transport must therefore come from new, and must not be used after this call.
  delete this;
}

std::vector<MemTransport::Reply> MemTransport::takeReplies()
{
  std::vector<Reply> replies;
  // Replies stay in output after they are returned, so reading resumes at consumed, the length
  // seen by the last call.
  rdr::MemInStream raw(output.data() + consumed, output.length() - consumed);
  rdr::InStreamV4 is(&raw);
  while (!raw.atEnd()) {
    if (!is.startMsg(true)) {
      std::fprintf(stderr, "MemTransport: a reply cut short\n");
      std::abort();
    }
    Reply r;
    char name[256];
    is.readString8Into(name);
    r.name = name;
    while (!is.atEnd())
      r.body += static_cast<char>(is.readU8());
    is.endMsg();
    replies.push_back(r);
  }
  consumed = output.length();
  return replies;
}

}  // namespace fuzzsupport
