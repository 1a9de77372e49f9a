#include "fuzz/support/MemTransport.h"

namespace fuzzsupport {

MemTransport::MemTransport(const uint8_t* data, int len) : input(data, len), output(-1, 0)
{
  in = &input;
  out = &output;
}

void MemTransport::shutdown(bool, bool)
{
  delete this;
}

}  // namespace fuzzsupport
