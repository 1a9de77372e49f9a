// The root coprocess's program started directly as root on one end of a
// socket pair, in a mount namespace of its own so that root's home on this
// machine is left alone, and the test's end of its channel, as the X server
// holds it.

#ifndef TESTS_RIDO_SUPPORT_COPROCESSCHANNEL_H
#define TESTS_RIDO_SUPPORT_COPROCESSCHANNEL_H

#include <memory>
#include <string>

#include "lib1/io/MsgIpc.h"
#include "tests/rido/support/LauncherRun.h"

namespace ridotest {

struct CoprocessChannel {
  // launcher: the program to run, by default the build's launcher.
  explicit CoprocessChannel(const std::string& launcher = builtLauncher());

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

}  // namespace ridotest

#endif
