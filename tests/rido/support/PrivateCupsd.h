// A CUPS server of the test's own, reached at the default socket.
//
// The test program moves into a mount namespace of its own with empty
// tmpfs mounts over /tmp and /run, so that the server it starts owns the
// default socket there, a system cupsd (if any) is neither seen nor
// disturbed, tidying sweeps only the test's /tmp, and the coprocess's
// locks stay in the test's /run. The server runs from
// a private configuration (loopback socket only, no browsing) with two
// backends, "qel" for shared printers and "other" for any other queue.
// Everything it made goes with the namespace.

#ifndef TESTS_RIDO_SUPPORT_PRIVATECUPSD_H
#define TESTS_RIDO_SUPPORT_PRIVATECUPSD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace ridotest {

class PrivateCupsd {
public:
  PrivateCupsd() : pid(-1) {}
  ~PrivateCupsd() { stop(); }

  // False with the reason when the server cannot be had here.
  bool start(std::string* why);
  void stop();

  // Runs a CUPS tool (lpstat, lpadmin) with a bare environment; its exit
  // status, with standard output and error in *out.
  static int run(const std::vector<std::string>& argv, std::string* out);
  // The output of "lpstat -v": one "device for NAME: URI" line a queue.
  static std::string devices();

  // The configuration directory, and a minimal PPD file in it that every
  // user can read.
  static const char* const dir;
  static const char* const ppd;

private:
  bool writeConfiguration(std::string* why);
  bool waitForSocket(std::string* why);

  pid_t pid;
};

}  // namespace ridotest

#endif
