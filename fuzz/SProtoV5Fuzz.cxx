// Fuzz target for what an RFB 5 client sends to a server connection.
//
// The server has the test cipher suites 0x0202 and 0x0303 (fixed premaster
// secret, no record layer) and the test authentication methods 1 and 4. The
// harness answers the version with 5.0. Random bytes cannot prove keys, so
// the first input byte lets the harness play a valid client up to a later
// point before the input takes over:
//   bits 0-1: 0 from the suite negotiation on; 1 with methods offered; 2 with
//             the connection running; 3 just after authentication, with the
//             server's key renewal under way;
//   bits 2-4: what method 1 does with its payload (password, finish without
//             a result, refuse, stay unfinished, fail); 7 plays no client:
//             the handler is rebuilt, as the X server rebuilds a handed-over
//             one, from a state at the head of the input (U16 length, then
//             the state) and accepted, whatever bits 0-1 say;
//   bit 5:    method 4 may be chosen again;
//   bit 6:    the methods' registry gives a session without authentication;
//   bit 7:    the input arrives one byte at a time instead of all at once.
// An error closes the connection as its owner would. Invariant checked: a
// connection that can be handed over (out of the security phase, between
// messages) writes a state that another connection reads whole and writes
// again byte for byte.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SCipher.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProtoV5.h"
#include "tests/libs/rfb/support/V5Client.h"
#include "tests/libs/rfb/support/V5Security.h"

namespace {

const size_t maxInput = 100000;

void check(bool ok)
{
  if (!ok)
    abort();
}

class Callback : public rfb::SConnCallback {
public:
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection*) override { return &ciphers; }
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection*) override { return &auths; }
  bool rekeyAfterAuth(rfb::SConnection*) override { return rekey; }

  testsupport::TestCiphers ciphers;
  testsupport::TestAuths auths;
  bool rekey = false;
};

class Connection : public rfb::SConnection {
public:
  explicit Connection(rfb::SConnCallback* cb) : rfb::SConnection(cb) {}
  void suspendMsgs(bool) override {}
};

struct Pipe {
  explicit Pipe(Callback* cb) : conn(cb)
  {
    conn.is = &in;
    conn.os = &out;
  }

  void send(const std::vector<uint8_t>& bytes)
  {
    in.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
    in.flush();
    while (conn.processMsg()) {
    }
  }
  std::vector<uint8_t> take()
  {
    std::vector<uint8_t> v(out.data(), out.data() + out.length());
    out.clear();
    return v;
  }
  // The harness's own client message; the client reads the answer.
  void play(testsupport::V5Client& client, const std::vector<uint8_t>& bytes)
  {
    send(bytes);
    client.receive(take());
  }

  rdr::MemIoStream in;
  rdr::MemOutStream out;
  Connection conn;
};

const testsupport::TestAuths::Behaviour behaviours[] = {
    testsupport::TestAuths::Password,  testsupport::TestAuths::DoneNoResult,
    testsupport::TestAuths::DoneRefused, testsupport::TestAuths::NotDone,
    testsupport::TestAuths::Malformed,
};

// A state that another connection must read and write back unchanged.
void handOver(Callback& cb, rfb::SConnection& conn)
{
  auto* proto = static_cast<rfb::SProtoV5*>(conn.proto);
  if (!proto || !proto->cipher || proto->cipher->core.inKeyNegotiation() ||
      proto->cipher->core.digestExpected || proto->secState != rfb::SProtoV5::PostAuth)
    return;
  rdr::MemOutStream first;
  conn.serialize(first);
  rdr::MemOutStream second;
  try {
    Connection again(&cb);
    rdr::MemInStream in(first.data(), first.length());
    again.unserialize(in);
    check(in.pos() == first.length());
    again.serialize(second);
  } catch (plat::Exception&) {
    // A state that this process wrote must read back.
    abort();
  }
  check(std::string(reinterpret_cast<const char*>(first.data()), first.length()) ==
        std::string(reinterpret_cast<const char*>(second.data()), second.length()));
}

// Takes the state off the head of bytes and rebuilds the handler from it.
// Without one the handler goes on as it is.
void restore(Pipe& p, std::vector<uint8_t>& bytes)
{
  if (bytes.size() < 2)
    return;
  size_t n = std::min<size_t>((bytes[0] << 8) | bytes[1], bytes.size() - 2);
  std::vector<uint8_t> state(bytes.begin() + 2, bytes.begin() + 2 + static_cast<long>(n));
  bytes.erase(bytes.begin(), bytes.begin() + 2 + static_cast<long>(n));
  // A handler handed over in the middle of a message stops on an assertion
  // when it runs: the process that hands over does so only between messages.
  if (state.empty() || state[0] != 0)
    return;
  p.conn.state = rfb::SConnection::RFBSTATE_QUERYING;
  rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
  static_cast<rfb::SProtoV5*>(p.conn.proto)->unserialize(in);
  p.conn.queryConnection();
  p.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > maxInput)
    return 0;
  int mode = data[0];
  int start = mode & 3;
  bool restored = ((mode >> 2) & 7) == 7;

  plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
  rfb::SConnection::protocolVersion().setFromString("5.0", 0);
  Callback cb;
  cb.auths.methods = {1, 4};
  cb.auths.behaviour[1] = behaviours[((mode >> 2) & 7) % 5];
  cb.auths.behaviour[4] = testsupport::TestAuths::DoneNoResult;
  if (mode & 0x20)
    cb.auths.retry.insert(4);
  cb.auths.preAuthenticated = (mode & 0x40) != 0;
  cb.rekey = start == 3;
  Pipe p(&cb);
  testsupport::V5Client client;
  std::vector<uint8_t> bytes(data + 1, data + size);

  try {
    p.conn.start();
    p.take();
    p.play(client, {'R', 'F', 'B', ' ', '0', '0', '5', '.', '0', '0', '0', '\n'});
    if (restored) {
      restore(p, bytes);
    } else if (start != 0) {
      p.play(client, client.cipherSuites({0x0303, 0x0202}, false));
      p.play(client, client.keyShare());
      p.play(client, client.takeOutput());
    }
    if (!restored && start >= 2 && !cb.auths.preAuthenticated) {
      // Method 1 with the right password, whatever it then does. With a
      // renewal, the client's answer to it is left out.
      p.play(client, client.choose(1));
      p.play(client, client.password("user", testsupport::testPassword));
    }
    if (!restored && start == 2) {
      const uint8_t clientInit[] = {0x80, 3, 0, 16, 1};
      p.play(client, std::vector<uint8_t>(clientInit, clientInit + sizeof(clientInit)));
    }
    if (mode & 0x80) {
      for (uint8_t b : bytes) {
        p.send({b});
        if (p.conn.state == rfb::SConnection::RFBSTATE_CLOSING)
          break;
        p.take();
      }
    } else {
      p.send(bytes);
    }
    handOver(cb, p.conn);
  } catch (plat::Exception& e) {
    p.conn.close(cb.makeConnClose(e));
  }
  rfb::SConnection::protocolVersion().setFromString("", 0);
  return 0;
}
