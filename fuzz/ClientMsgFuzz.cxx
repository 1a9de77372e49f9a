// Fuzz target for what a client sends to a server connection.
//
// The first input byte chooses the protocol version the client answers with
// (3.3, 3.7, 3.8, 4.0 or 4.1), the size of the chunks in which the bytes
// arrive, and whether the harness itself completes the security phase and
// ClientInit first, so that the rest reaches the message reader directly.
// The harness sends the version; everything after the first byte is the
// client's. The server offers the types 1 (no exchange) and 2 (one byte of
// its own); an error closes the connection as an owner would.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/support/ChunkFeed.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfb/SSecTypeFactoryMgr.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/U16List.h"

namespace {

const size_t maxInput = 100000;

class Session : public rfb::SSession {
public:
  explicit Session(bool allowed_) : allowed(allowed_) {}
  bool accessAllowed() override { return allowed; }
  bool allowed;
};

class SecType : public rfb::SSecType {
public:
  SecType(int type, rfb::SConnection* conn) : rfb::SSecType(type, conn) {}
  bool processMsg() override
  {
    bool allowed = getType() == 1 || conn->is->readU8() != 0;
    setDone();
    setSession(new Session(allowed));
    return true;
  }
};

class Callback : public rfb::SConnCallback, public rfb::SSecTypeFactoryMgr {
public:
  rfb::SSecType* create(int type, rfb::SConnection* conn) override
  {
    return new SecType(type, conn);
  }
  void listSecTypes(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(1);
    out.push_back(2);
  }
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection*) override { return this; }
};

class Connection : public rfb::SConnection {
public:
  explicit Connection(rfb::SConnCallback* cb) : rfb::SConnection(cb) {}
  void suspendMsgs(bool) override {}
};

const int versions[][2] = {{3, 3}, {3, 7}, {3, 8}, {4, 0}, {4, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > maxInput)
    return 0;
  int mode = data[0];
  const int* version = versions[mode % 5];
  size_t chunk = 1 + (mode >> 3) % 8;
  bool prelude = (mode & 0x80) != 0;

  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  Callback cb;
  rfb::SConnection::protocolVersion().setFromString("4.1", 0);
  Connection conn(&cb);
  rdr::MemIoStream in;
  rdr::MemOutStream out;
  conn.is = &in;
  conn.os = &out;

  std::vector<uint8_t> bytes;
  char text[13];
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", version[0], version[1]);
  bytes.insert(bytes.end(), text, text + 12);
  if (prelude) {
    if (version[0] != 3 || version[1] != 3)
      bytes.push_back(1);
    if (version[0] == 3) {
      bytes.push_back(1);
    } else {
      const uint8_t clientInit[] = {0x80, 3, 0, 16, 1};
      bytes.insert(bytes.end(), clientInit, clientInit + sizeof(clientInit));
    }
  }
  bytes.insert(bytes.end(), data + 1, data + size);

  fuzzsupport::feedInChunks(conn, cb, in, out, bytes, chunk);
  return 0;
}
