// Endpoint names and numeric addresses come from parameters and from peers:
// parsing, unescaping and the numeric address form must take any bytes.
// Invariants checked: escaping and unescaping give back the text, and a
// parsed endpoint written out again parses to the same host and port.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/io/Endpoint.h"
#include "lib1/io/GetAddrInfoException.h"
#include "lib1/io/IpInfo.h"
#include "lib1/plat/Exception.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

void parseAndRewrite(const char* text, int basePort, int range)
{
  plat::String host;
  int port = -1;
  try {
    io::parseEndpoint(text, &host, &port, basePort, range);
  } catch (const plat::Exception&) {
    return;
  }
  check(host.get() != nullptr);
  check(port >= 1 && port <= 65535);
  plat::String again = io::formatEndpoint(host.get(), port, basePort, range);
  plat::String host2;
  int port2 = -1;
  io::parseEndpoint(again.get(), &host2, &port2, basePort, range);
  check(std::strcmp(host.get(), host2.get()) == 0);
  check(port == port2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* s = text.c_str();  // stops at the first NUL, as every caller does

  parseAndRewrite(s, 5900, 100);
  parseAndRewrite(s, -1, 0);

  try {
    plat::String plain = io::unescapeEndpoint(s, true);
    (void)plain;
  } catch (const plat::Exception&) {
  }
  plat::String escaped = io::escapeEndpoint(s);
  plat::String back = io::unescapeEndpoint(escaped.get(), false);
  check(std::strcmp(back.get(), s) == 0);

  try {
    io::IpInfo ip(s, 5900);
    check(ip.port() == 5900);
    check(ip.family() != 0);
    io::IpInfo copy(ip.numericHost(), 5900);
    check(copy.family() == ip.family());
  } catch (const plat::Exception&) {
  }
  return 0;
}
