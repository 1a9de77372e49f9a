// The root coprocess's program started directly as root on one end of a
// socket pair, in a mount namespace of its own so that root's home on this
// machine is left alone, and the test's end of its channel, as the X server
// holds it.

#ifndef TESTS_RIDO_SUPPORT_COPROCESSCHANNEL_H
#define TESTS_RIDO_SUPPORT_COPROCESSCHANNEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib1/io/MsgIpc.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/support/ProgramCopy.h"

namespace ridotest {

// A copy of the build's launcher under /tmp, which the coprocess's mount
// namespace does not hide as it hides /root, where the build tree may lie.
std::string launcherCopy();

struct CoprocessChannel {
  // launcher: the program to run, by default a copy of the build's launcher.
  // privateRunDir: the failure blacklist's directory is the run's own too.
  // seconds: how long the coprocess's whole run may take.
  // binds: files or directories of the test shown in place of machine ones.
  explicit CoprocessChannel(const std::string& launcher = launcherCopy(),
                            bool privateRunDir = false,
                            int seconds = testsupport::childSeconds,
                            const std::vector<std::pair<std::string, std::string>>& binds = {});

  // Closes the test's end and waits for the coprocess.
  int end();
  // Sends the raw bytes of one frame, with or without the last-frame bit.
  void sendFrame(const std::string& payload, bool last);
  // A path of the coprocess's own view of the file system.
  std::string seen(const std::string& path) const;

  std::unique_ptr<Run> run;
  std::unique_ptr<io::MsgIpc> channel;
  int fd;
};

// The launcher copied beside a product directory whose config.d holds the
// coprocess's parameter file with lines.
struct LauncherWithParameters {
  explicit LauncherWithParameters(const std::string& lines);
  testsupport::ProgramCopy copy;
};

typedef std::vector<uint8_t> Bytes;

// Keeps the bodies of the messages of one name that reach the test's end.
class Collector : public io::MsgIpc::Reader {
public:
  Collector(io::MsgIpc* ch, const char* name);
  bool readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc* ch) override;

  std::vector<Bytes> bodies;
};

void send(io::MsgIpc* ch, const char* name, const Bytes& body);

// One relay message of a security phase (abort 0 and the client's bytes)
// and the answer, with the outcome when it finished.
svrtest::Answer relayPhase(CoprocessChannel& c, const std::string& replyName, const Bytes& client);
svrtest::Answer relayPhase(io::MsgIpc* channel, const std::string& replyName, const Bytes& client);

}  // namespace ridotest

#endif
