// Fixtures and process helpers shared by the svr tests.
//
// The machine-wide ones (PAM service files, a listener at
// /dev/log, the failure file of a test user ID) remove stale leftovers of an
// earlier run when they start and clean up when they end, also on failure.

#ifndef TESTS_LIBS_SVR_SUPPORT_SVRTESTSUPPORT_H
#define TESTS_LIBS_SVR_SUPPORT_SVRTESTSUPPORT_H

#include <sys/types.h>

#include <ctime>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace svrtest {

// A service file in /etc/pam.d named "rdvtest-<pid>-<tag>".
class PamService {
public:
  PamService(const char* tag, const std::string& contents);
  ~PamService();
  PamService(const PamService&) = delete;
  PamService& operator=(const PamService&) = delete;

  std::string name;
  std::string path;
};

// A datagram listener for the system log. Where /dev/log is free it is
// bound there; otherwise at a private path, and a process that logs must
// call enterPrivateLog() first to see it at /dev/log. Listeners of this run
// and of another beside it mark their use of /dev/log in /dev, and the last
// one removes a test's socket there. The socket is drained
// from the start: every process of the machine that logs while the listener
// holds /dev/log (useradd, other test programs) would otherwise block once
// the socket's queue is full, and with it the test that waits for that
// process.
class SyslogListener {
public:
  SyslogListener();
  ~SyslogListener();
  SyslogListener(const SyslogListener&) = delete;
  SyslogListener& operator=(const SyslogListener&) = delete;

  // In a child process: a private mount namespace in which the listener
  // is /dev/log (nothing to do when it is bound there already).
  void enterPrivateLog();
  // The records received since the last call: every record sent to the
  // listener before the call.
  std::vector<std::string> records();

  std::string path;
  bool atDevLog;

private:
  // A child process receives the records as they come and appends them to
  // a file. Not a thread: the tests fork the coprocess from this process,
  // and a child forked while another thread holds a lock (the allocator's
  // among them) can hang on it for ever.
  void startDrain(int fd);

  testsupport::TempDir files;
  pid_t drain;
  int lifeline;
  size_t consumed;
  int marks = 0;
  std::string marker;
};

// In a child process: a private mount namespace in which `file` is seen at
// `target` (the real file is not touched). Aborts the child on failure.
void bindPrivately(const std::string& file, const char* target);

// The failure file of a user ID chosen for this process. Making one gives
// the process (which must have one thread) a private /var/run.
class FailureFile {
public:
  FailureFile();
  ~FailureFile();
  FailureFile(const FailureFile&) = delete;
  FailureFile& operator=(const FailureFile&) = delete;

  long long size() const;  // -1 when missing
  void fill(int bytes);
  // The modification time `seconds` before the whole second `now`.
  void setAge(int seconds, time_t now);

  int uid;
  std::string path;
};

// The result of a program run with runProgram.
struct ProgramResult {
  int status;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments; inheritFd (when >= 0) is passed on with
// ROOT_COPROCESS_FD=envFd (envFd may be any text; null leaves the variable
// unset). asNobody drops the child to user and group 65534 first. The
// parent's copy of inheritFd is closed once the child runs.
ProgramResult runProgram(const std::vector<std::string>& argv, int inheritFd, const char* envFd,
                         bool asNobody);

// A copy of the check client that user 65534 can run, whatever the
// permissions of the build tree.
std::string clientCopy();

// User names holding control characters, each of which would write
// "forged" into a record of the system log of its own making, or onto the
// screen of whoever reads the log, if it reached PAM.
extern const std::vector<std::string> forgingUserNames;

// A copy of the test PAM module under /tmp, for service files: they cannot
// name a path with white space in it, which the build tree's may hold, and a
// coprocess may read them in a mount namespace that hides /root, /var/tmp or
// the run directory, where the build tree may lie.
std::string pamModuleCopy();

bool contains(const std::vector<std::string>& list, const std::string& item);
bool anyContains(const std::vector<std::string>& list, const std::string& part);

}  // namespace svrtest

#endif
