// The connection state record reaches the root coprocess from the
// unprivileged X server, and the version string comes from any client: both
// readers must take any bytes. Invariants checked: a record that reads
// writes out again, and that form reads back to the same bytes; an accepted
// version string is twelve bytes that begin "RFB " and put the version in
// use.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/Connection.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

std::string bytesOf(rdr::MemOutStream& out)
{
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

void readRecord(const uint8_t* data, size_t size)
{
  rfb::Connection conn(nullptr);
  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    conn.unserialize(in);
  } catch (const plat::Exception&) {
    return;
  }
  rdr::MemOutStream first;
  conn.serialize(first);
  rfb::Connection again(nullptr);
  rdr::MemInStream in2(first.data(), first.length());
  again.unserialize(in2);
  check(in2.pos() == first.length());
  rdr::MemOutStream second;
  again.serialize(second);
  check(bytesOf(first) == bytesOf(second));
}

void readVersion(const uint8_t* data, size_t size)
{
  rfb::Connection conn(nullptr);
  rdr::MemInStream in(data, static_cast<int>(size));
  bool accepted;
  try {
    accepted = conn.readVersion(in);
  } catch (const plat::Exception&) {
    check(size < 12);
    return;
  }
  check(in.pos() == 12);
  if (accepted) {
    check(std::string(reinterpret_cast<const char*>(data), 4) == "RFB ");
    check(conn.majorVersion == conn.peerMajor && conn.minorVersion == conn.peerMinor);
  } else {
    check(conn.majorVersion == 0 && conn.minorVersion == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  readRecord(data, size);
  readVersion(data, size);
  return 0;
}
