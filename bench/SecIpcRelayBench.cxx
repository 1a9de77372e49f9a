// RA2 logins per second through the coprocess relay, beside the same login
// run in one process, in the same run.
//
// Relayed: a forked child serves the security phase as the root coprocess
// does (svr::SecIpcSConn for each "SecIpc", with the RA2 factory on its
// registry), over a socket pair and the named-message channel; this process
// plays the X server and the client: it sends "SecIpc", relays every client
// message under the reply name and reads the answers and the outcome (the
// user name and the handed-over security state).
//
// In one process: a server connection in its security state over memory
// streams, with the same registry, run directly on the client's bytes and
// stopping, as the coprocess does, where the owner would accept the client.
//
// Both run the same client (the product's RA2 exchange as the client, then
// the credentials and, for the "r" type, the renewal of the keys) in the
// timed loop; both server keys are the same 2048-bit key and the client's
// key is 2048 bits. The ratio of the medians of real time (relayed against
// in one process: the rates' ratio is its inverse) is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/MedianReporter.h"
#include "bench/Ra2Parties.h"
#include "bench/SecIpcCoprocess.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProto.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SSecTypeRA2Factory.h"
#include "libs/svr/SecIpcMessages.h"
#include "tests/libs/svr/support/Ra2Client.h"

namespace {

using benchsecipc::send;
using svrtest::Bytes;

using benchra2::clientKey;
using benchra2::serverKey;

benchra2::Registries& registries()
{
  static benchra2::Registries r;
  static bool offered = (r.types.offers = {13, 133}, true);
  (void)offered;
  return r;
}

// The client from its choice of type to the end of the phase; true when
// the server accepted it.
bool login(int type, const svrtest::Relay& relay)
{
  benchra2::Provider keys(clientKey());
  svrtest::Ra2Client client(type, &keys);
  bool first = true;
  svrtest::Answer a = client.login(
      [&](const Bytes& bytes) {
        Bytes out = bytes;
        if (first)
          out.insert(out.begin(), static_cast<uint8_t>(type));
        first = false;
        return relay(out);
      },
      "alice", "wonderland");
  return a.finished && a.outcome == svr::secIpcAccepted;
}

// ---- In one process

class LocalOwner : public rfb::SConnCallback {
public:
  bool queryConnection(rfb::SConnection*) override { return false; }
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection*) override
  {
    return &registries().types;
  }
};

void inOneProcess(benchmark::State& state, int type)
{
  for (auto _ : state) {
    LocalOwner owner;
    rfb::SConnection server(&owner);
    rdr::MemIoStream c2s;
    rdr::MemOutStream s2c;
    server.is = &c2s;
    server.os = &s2c;
    server.majorVersion = 3;
    server.minorVersion = 8;
    server.state = rfb::SConnection::RFBSTATE_SECURITY;
    server.chooseProto();
    server.proto->start();
    s2c.clear();
    bool accepted = login(type, [&](const Bytes& bytes) {
      c2s.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
      c2s.flush();
      while (server.state == rfb::SConnection::RFBSTATE_SECURITY && server.processMsg()) {
      }
      svrtest::Answer a;
      a.answered = true;
      a.forClient.assign(s2c.data(), s2c.data() + s2c.length());
      s2c.clear();
      a.finished = server.state != rfb::SConnection::RFBSTATE_SECURITY;
      if (a.finished && server.state == rfb::SConnection::RFBSTATE_QUERYING) {
        // The hand-over that the coprocess writes.
        rdr::MemOutStream handOver;
        server.proto->serialize(handOver);
        a.hasOutcome = true;
        a.outcome = svr::secIpcAccepted;
        a.outcomeBody.assign(handOver.data(), handOver.data() + handOver.length());
      }
      return a;
    });
    if (!accepted)
      state.SkipWithError("login refused");
  }
}

// ---- Through the coprocess relay

void relayed(benchmark::State& state, int type)
{
  benchra2::Registries& r = registries();
  static benchsecipc::Coprocess coprocess({&r.types, &r.ciphers, &r.auths});
  io::MsgIpc* ch = coprocess.channel.get();
  const char* name = "SecIpcBench";
  for (auto _ : state) {
    benchsecipc::Bodies replies(ch, name);
    send(ch, svr::secIpcMsg, benchsecipc::secIpcRequest(name, 3, 8, {13, 133}));
    // The offer, which the client does not need to see again.
    send(ch, name, {0});
    ch->readMessage(name);
    bool accepted = login(type, [&](const Bytes& bytes) {
      Bytes body{0};
      body.insert(body.end(), bytes.begin(), bytes.end());
      replies.bodies.clear();
      send(ch, name, body);
      ch->readMessage(name);
      svrtest::Answer a;
      const Bytes& answer = replies.bodies.at(0);
      a.answered = true;
      a.finished = answer.at(0) != 0;
      a.forClient.assign(answer.begin() + 1, answer.end());
      if (a.finished) {
        ch->readMessage(name);
        a.hasOutcome = true;
        a.outcome = replies.bodies.at(1).at(0);
      }
      return a;
    });
    if (!accepted)
      state.SkipWithError("login refused");
  }
}

const struct {
  int type;
  const char* name;
} types[] = {{13, "RA2r_128"}, {133, "RA2r_256"}};

}  // namespace

int main(int argc, char** argv)
{
  for (const auto& t : types) {
    int type = t.type;
    benchmark::RegisterBenchmark((std::string("relayed_") + t.name).c_str(),
                                 [type](benchmark::State& st) { relayed(st, type); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("inOneProcess_") + t.name).c_str(),
                                 [type](benchmark::State& st) { inOneProcess(st, type); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  // The keys take far longer to make than a login: made inside the first
  // timed run they would set its iteration count to one.
  registries();
  clientKey();
  MedianReporter reporter;
  if (!reporter.run(&argc, argv))
    return 1;
  for (const auto& t : types) {
    MedianReporter::Figures relay, local;
    if (!reporter.median(std::string("relayed_") + t.name, &relay) ||
        !reporter.median(std::string("inOneProcess_") + t.name, &local))
      continue;
    std::printf("relayed/in one process %s (medians of real time): rate %.2f of the "
                "in-process rate (%.0f us against %.0f us)\n",
                t.name, local.realTime / relay.realTime, relay.realTime * 1e6,
                local.realTime * 1e6);
  }
  return 0;
}
