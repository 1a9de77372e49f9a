// A core of the user's own, installed as "Rido-core" beside the
// set-user-ID launcher, that speaks the coprocess's channel itself: it
// opens many security phases, completes the RA2 key exchange in each (so
// that none may be closed for room) and then sends each of them one valid
// byte every few seconds, the start of an RA2 message that never ends. It
// reports when the coprocess ends each phase, counted from the "SecIpc"
// request that began it, and whether a newcomer, tried once each round, is
// refused or admitted.
//
// Usage (the launcher's arguments): PHASES TRICKLE_SECONDS GIVE_UP_SECONDS
// Lines on standard output:
//   keyed K of N in S s
//   newcomer at T s: admitted | refused: REASON   (on each change)
//   ended E of K: after MIN/MEDIAN/MAX s; REASON (count)...
//   coprocess VmHWM KB, VmRSS KB
// Exit status 0 once every keyed phase has ended and a newcomer was
// admitted after that, 1 otherwise.
//
// Or: PHASES sso SENT_BYTES, for a coprocess whose single sign-on is set
// up: each phase runs the RA2 exchange of the single sign-on type, lists
// "Kerberos", and once the package is tried sends the length of a token of
// 65534 bytes (the longest) and SENT_BYTES of it, and then nothing. Once
// all have, each phase that took its bytes is asked whether it is still
// live; those that are hold their part of a token at the same time. Line:
//   sso: P of N hold a partial token; CLOSED closed; REASON (count)...
// Exit status 0 when every phase came as far as its token, or was closed
// there for room, 1 otherwise.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/FramedOutStream.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SvrMessages.h"
#include "tests/libs/rfbsec/support/RA4Fixtures.h"
#include "tests/libs/svr/support/Ra2Client.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/rido/support/CoprocessChannel.h"
#include "tests/support/WireBytes.h"

namespace {

using ridotest::relayPhase;
using ridotest::send;
using svrtest::Answer;
using svrtest::Bytes;
typedef std::chrono::steady_clock Clock;

const int ra2r256 = 133;

double since(Clock::time_point t)
{
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string reasonOf(const Answer& a)
{
  return a.outcome == svr::secIpcClosed ? svrtest::closedOf(a).reason : "outcome " + std::to_string(a.outcome);
}

// The coprocess is this process's child: the launcher forked it before it
// became this program.
std::string coprocessMemory()
{
  std::string found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  std::string parent = "PPid:\t" + std::to_string(getpid());
  while (dirent* e = readdir(proc)) {
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    std::string line, hwm, rss;
    bool child = false;
    while (std::getline(status, line)) {
      child = child || line == parent;
      if (line.compare(0, 6, "VmHWM:") == 0)
        hwm = line.substr(6);
      if (line.compare(0, 6, "VmRSS:") == 0)
        rss = line.substr(6);
    }
    if (child)
      found = "coprocess VmHWM" + hwm + ", VmRSS" + rss;
  }
  closedir(proc);
  return found;
}

struct Phase {
  std::string name;
  Clock::time_point started;
  double endedAfter = -1;
  std::string reason;
  // The bytes sent so far: the length of an RA2 message of 65535 bytes,
  // then its first bytes.
  int sent = 0;
};

// A single sign-on phase as far as a token of 65534 bytes of which `sent`
// bytes came: "" when it got there and holds its place, else why not.
std::string partialToken(io::MsgIpc* ch, const std::string& name, int sent,
                         crypto::RsaPrivateKeyGetter* clientKeys)
{
  const int ssoType = 134;
  send(ch, svr::secIpcMsg, svrtest::secIpcRequest(name, 3, 8, {ssoType}));
  Answer offer = relayPhase(ch, name, {});
  if (offer.finished)
    return "refused at its start: " + reasonOf(offer);
  svrtest::Ra2Client client(ssoType, clientKeys);
  svrtest::Relay r = svrtest::afterTypeChoice(
      ssoType, [&](const Bytes& b) { return relayPhase(ch, name, b); }, true);
  Answer a = client.exchangeKeys(r);
  if (a.finished)
    return "ended in its key exchange: " + reasonOf(a);
  if (client.received() != Bytes{1})
    return "no single sign-on offer";
  Bytes list = {1, 0, 0, 0, 1};
  Bytes kerberos = testsupport::str8("Kerberos");
  list.insert(list.end(), kerberos.begin(), kerberos.end());
  client.send(list);
  a = r(client.take());
  if (a.finished)
    return "ended at its package list: " + reasonOf(a);
  client.give(a.forClient);
  Bytes attempt = client.received();
  if (attempt.size() < 9 || Bytes(attempt.begin(), attempt.begin() + 9) !=
                                Bytes{8, 'K', 'e', 'r', 'b', 'e', 'r', 'o', 's'})
    return "the package was not tried";
  Bytes token(static_cast<size_t>(sent) + 2, 0x5a);
  token[0] = 0xff;
  token[1] = 0xfe;
  client.send(token);
  a = r(client.take());
  if (a.finished)
    return reasonOf(a);
  return "";
}

int partialTokens(io::MsgIpc* ch, int count, int sent)
{
  ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
  std::map<std::string, int> closed;
  std::vector<std::string> took;
  for (int i = 0; i < count; i++) {
    std::string name = "SecIpcSso-" + std::to_string(i);
    std::string why = partialToken(ch, name, sent, &clientKeys);
    if (why.empty())
      took.push_back(name);
    else
      closed[why]++;
  }
  bool allGotThere = true;
  for (const auto& c : closed)
    allGotThere = allGotThere && c.first == "Too many connections in their security phase";
  // A phase that has ended since it took its bytes (at its deadline, on a
  // slow machine) holds them no longer, and may have left room for later
  // ones: only those live now hold theirs together.
  int holding = 0;
  for (const std::string& name : took) {
    Answer a = relayPhase(ch, name, {});
    if (a.finished)
      closed["after its token: " + reasonOf(a)]++;
    else
      holding++;
  }
  printf("sso: %d of %d hold a partial token; %d closed", holding, count, count - holding);
  for (const auto& c : closed)
    printf("; %s (%d)", c.first.c_str(), c.second);
  printf("\n");
  return allGotThere ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
  const char* fdText = getenv("ROOT_COPROCESS_FD");
  if (argc != 4 || !fdText) {
    fprintf(stderr, "usage: %s PHASES TRICKLE_SECONDS GIVE_UP_SECONDS, or PHASES sso SENT_BYTES, "
            "with ROOT_COPROCESS_FD\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[1]);
  const bool sso = argc == 4 && std::string(argv[2]) == "sso";
  const int trickle = atoi(argv[2]);
  const int giveUp = atoi(argv[3]);
  try {
    io::MsgIpc ch(nullptr, "core", true, false);
    ch.accept(new io::FdIo(atoi(fdText), true, false, -1, -1, true));
    {
      ridotest::Collector reply(&ch, svr::generatePrivateKeyReplyMsg);
      send(&ch, svr::generatePrivateKeyMsg, {});
      ch.readMessage(svr::generatePrivateKeyReplyMsg);
    }
    if (sso)
      return partialTokens(&ch, count, atoi(argv[3]));

    ra4test::KeyProvider clientKeys{&ra4test::rsaKey(768)};
    std::vector<Phase> phases;
    Clock::time_point begin = Clock::now();
    for (int i = 0; i < count; i++) {
      Phase p;
      p.name = "SecIpcReply-" + std::to_string(i);
      p.started = Clock::now();
      send(&ch, svr::secIpcMsg, svrtest::secIpcRequest(p.name, 3, 8, {ra2r256}));
      Answer offer = relayPhase(&ch, p.name, {});
      if (offer.finished) {
        printf("phase %d refused at its start: %s\n", i, reasonOf(offer).c_str());
        continue;
      }
      svrtest::Ra2Client client(ra2r256, &clientKeys);
      svrtest::Relay r = svrtest::afterTypeChoice(
          ra2r256, [&](const Bytes& b) { return relayPhase(&ch, p.name, b); }, true);
      Answer keyed = client.exchangeKeys(r);
      if (keyed.finished) {
        printf("phase %d ended in its key exchange: %s\n", i, reasonOf(keyed).c_str());
        continue;
      }
      phases.push_back(p);
    }
    printf("keyed %d of %d in %.1f s\n", static_cast<int>(phases.size()), count, since(begin));
    printf("%s\n", coprocessMemory().c_str());
    fflush(stdout);

    int live = static_cast<int>(phases.size());
    int newcomers = 0;
    std::string lastNewcomer;
    bool admittedAfterAll = false;
    Clock::time_point nextRound = Clock::now();
    while (since(begin) < giveUp && !(live == 0 && admittedAfterAll)) {
      std::this_thread::sleep_until(nextRound);
      nextRound += std::chrono::seconds(trickle);
      for (Phase& p : phases) {
        if (p.endedAfter >= 0)
          continue;
        uint8_t byte = p.sent < 2 ? 0xff : 0;
        Answer a = relayPhase(&ch, p.name, {byte});
        p.sent++;
        if (a.finished) {
          p.endedAfter = since(p.started);
          p.reason = reasonOf(a);
          live--;
        }
      }
      std::string name = "SecIpcNewcomer-" + std::to_string(newcomers++);
      send(&ch, svr::secIpcMsg, svrtest::secIpcRequest(name, 3, 8, {ra2r256}));
      Answer a = relayPhase(&ch, name, {});
      std::string seen = a.finished ? "refused: " + reasonOf(a) : "admitted";
      // An admitted newcomer is aborted: it leaves its place at once.
      if (!a.finished)
        send(&ch, name.c_str(), {1});
      if (seen != lastNewcomer) {
        printf("newcomer at %.1f s, %d phases live: %s\n", since(begin), live, seen.c_str());
        fflush(stdout);
        lastNewcomer = seen;
      }
      if (live == 0 && !a.finished)
        admittedAfterAll = true;
    }

    std::vector<double> ends;
    std::map<std::string, int> reasons;
    for (const Phase& p : phases) {
      if (p.endedAfter >= 0) {
        ends.push_back(p.endedAfter);
        reasons[p.reason]++;
      }
    }
    std::sort(ends.begin(), ends.end());
    printf("ended %d of %d", static_cast<int>(ends.size()), static_cast<int>(phases.size()));
    if (!ends.empty())
      printf(": after %.1f/%.1f/%.1f s (min/median/max)", ends.front(), ends[ends.size() / 2],
             ends.back());
    for (const auto& r : reasons)
      printf("; %s (%d)", r.first.c_str(), r.second);
    printf("\n%s\n", coprocessMemory().c_str());
    return live == 0 && admittedAfterAll ? 0 : 1;
  } catch (plat::Exception& e) {
    printf("error: %s\n", e.text);
    return 1;
  }
}
