// Fuzz target for what an RFB 5 client sends while it negotiates an RA4
// cipher suite: the cipher-suite message 21, the key-exchange messages 23
// and the key-change messages 22 that follow.
//
// The server offers RA4_256, RA4_128 and RA4ne_128 and holds one fixed
// 2048-bit RSA key (fuzz/support/RA4FuzzKey.hex), so that stored inputs can
// carry half nonces that decrypt and reach the key establishment. The first
// input byte chooses the size of the chunks in which the bytes arrive; the
// harness sends the version; everything after the first byte is the
// client's. An error closes the connection as an owner would.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/FixedRsaKey.h"
#include "fuzz/support/ChunkFeed.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SAuth.h"
#include "libs/rfb/SAuthFactory.h"
#include "libs/rfb/SAuthFactoryMgr.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SCipherRA4Factory.h"
#include "libs/rfbsec/SCipherRA4neFactory.h"

namespace {

const size_t maxInput = 100000;

class Session : public rfb::SSession {
public:
  bool accessAllowed() override { return true; }
};

// Method 1 reads its 512 bytes and lets everyone in.
class Method : public rfb::SAuth {
public:
  explicit Method(rfb::SConnection* conn) : rfb::SAuth(1, conn) {}
  bool processMsg() override
  {
    char fields[512];
    in->readBytes(fields, sizeof(fields));
    setResult(new Session);
    authDone();
    return true;
  }
};

class Callback : public rfb::SConnCallback, public rfb::SAuthFactoryMgr {
public:
  explicit Callback(fuzzsupport::FixedRsaKey* key)
      : ne(&ciphers, nullptr, key), ra4(&ciphers, nullptr, key)
  {
    ciphers.allow256 = true;
    ciphers.offers = {0x0303, 0x0202, 0x0204};
  }
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection*) override { return &ciphers; }
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection*) override { return this; }
  bool rekeyAfterAuth(rfb::SConnection*) override { return true; }
  void listMethods(rfb::U16List& out, const std::set<plat::String>&) override
  {
    out.push_back(1);
  }
  rfb::SAuth* create(int, rfb::SConnection* conn, rfb::ByteRange) override
  {
    return new Method(conn);
  }

  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SCipherRA4neFactory ne;
  rfbsec::SCipherRA4Factory ra4;
};

class Connection : public rfb::SConnection {
public:
  explicit Connection(rfb::SConnCallback* cb) : rfb::SConnection(cb) {}
  void suspendMsgs(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static fuzzsupport::FixedRsaKey key(RA4_FUZZ_KEY);
  if (size < 1 || size > maxInput)
    return 0;
  size_t chunk = 1 + data[0] % 64;

  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  Callback cb(&key);
  rfb::SConnection::protocolVersion().setFromString("5.0", 0);
  Connection conn(&cb);
  rdr::MemIoStream in;
  rdr::MemOutStream out;
  conn.is = &in;
  conn.os = &out;

  // Sized once and filled: GCC 12 at -O3 takes inserts into an empty
  // vector for writes past its end.
  const char version[] = "RFB 005.000\n";
  std::vector<uint8_t> bytes(12 + size - 1);
  std::memcpy(bytes.data(), version, 12);
  std::memcpy(bytes.data() + 12, data + 1, size - 1);

  fuzzsupport::feedInChunks(conn, cb, in, out, bytes, chunk);
  return 0;
}
