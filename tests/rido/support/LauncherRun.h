// Running the launcher and the stand-in core as real processes, and looking
// at them through /proc.
//
// A run is a forked child with pipes on its standard descriptors, every
// other descriptor closed, the IDs it should have (set in the child before
// the exec, and verified there) and the argument vector and environment it
// is given, the first argument free to differ from the executed file.

#ifndef TESTS_RIDO_SUPPORT_LAUNCHERRUN_H
#define TESTS_RIDO_SUPPORT_LAUNCHERRUN_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Deadline.h"

namespace ridotest {

// The build's launcher and stand-in core.
std::string builtLauncher();
std::string builtCore();

struct RunSpec {
  std::string path;               // executed file
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value"
  bool inheritEnv = false;        // use the test's own environment
  uid_t uid = 0;                  // real, effective and saved; without
  gid_t gid = 0;                  // root, the test's own
  uid_t euid = static_cast<uid_t>(-1);  // a different effective ID
  std::vector<int> closeStd;            // of 0, 1, 2: closed in the child
  int passFd = -1;                      // handed to the child as descriptor 3
  // The run's standard error, held by the test, in place of the pipe that
  // the run reads (stderrText stays empty).
  int stderrFd = -1;
  // A mount namespace of its own with an empty tmpfs over /root, so that
  // what the root coprocess creates in root's home stays out of the
  // machine's.
  bool privateRootHome = false;
  // The same over the run directory, for the failure blacklist's directory
  // (which hides the sockets of servers there, CUPS among them).
  bool privateRunDir = false;
  // Bind mounts in the run's own mount namespace, each (what, where): a
  // file or directory of the test shown in place of a machine one.
  std::vector<std::pair<std::string, std::string>> binds;
  // Process state a caller may hand on: supplementary groups (with root),
  // ignored and blocked signals, a working directory, and a process group
  // of the run's own (its ID is the run's process ID).
  std::vector<gid_t> groups;
  std::vector<int> ignoredSignals;
  std::vector<int> blockedSignals;
  std::string cwd;
  bool ownProcessGroup = false;
  // Resource limits set just before the exec: (resource, soft, hard).
  struct Limit {
    int resource;
    unsigned long long soft;
    unsigned long long hard;
  };
  std::vector<Limit> limits;
  // A scheduling policy (SCHED_RESET_ON_FORK included) and priority that
  // the caller runs under, as one that the machine lets choose real-time
  // scheduling (an audio group, say) chose for itself; -1 leaves the test's
  // own. Set while the run is still root, since a machine may withhold the
  // capability to grant an account the limit for it.
  int policy = -1;
  int priority = 0;
  // A timer slack and an out-of-memory score that the caller sets itself
  // just before the exec; 0 and "" leave its own.
  unsigned long timerSlackNs = 0;
  std::string oomScoreAdj;
  // Capabilities taken out of the bounding set before the exec, so that not
  // even a set-user-ID root program of the run gets them.
  std::vector<int> droppedCapabilities;
  // How long the whole run may take, for runs that wait out PAM's delay
  // after many refused logins.
  int seconds = testsupport::childSeconds;
};

// An installed launcher started by an account (uid, gid) on display :7 with
// the core's RFB front on a free loopback port, in a mount namespace with a
// private root home and run directory: the set-up of the tests that reach
// the root coprocess through RFB clients.
RunSpec rfbFrontSpec(const std::string& launcher, uid_t uid, gid_t gid);

class Run {
public:
  explicit Run(const RunSpec& spec);
  // Kills the child when it is still running and reaps it. When the test
  // has failed, prints the run's standard error (where the root coprocess
  // logs its failures too) and output.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void write(const std::string& text);
  void closeInput();
  // Reads standard output until a whole line beginning with prefix has
  // arrived; the line, or "" when the output ended first or the child's
  // deadline passed (which also fails the test).
  std::string waitForLine(const std::string& prefix);
  // Reads both outputs to their end and reaps the child; its exit status
  // (128 + signal when killed). A child that has not ended by the deadline
  // is killed and fails the test.
  int finish();

  pid_t pid;
  int in, out, err;
  std::string stdoutText;
  std::string stderrText;
  int status;

private:
  bool pump(int timeoutMs);
  std::string path;
  testsupport::Deadline deadline;
  size_t scanned;
};

// Runs to the end with no input.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};
Outcome runToEnd(const RunSpec& spec, const std::string& input = "");

// Copies a file with owner and mode (set on the open descriptor).
void installFile(const std::string& from, const std::string& to, uid_t uid, gid_t gid, mode_t mode);

// Writes the parameter file that the root coprocess of the launcher
// installed at `launcher` reads at its start-up, in the launcher's own
// product directory ("qel/config.d/<launcher's name>-root" beside it).
void writeCoprocessParameters(const std::string& launcher, const std::string& text);

// A PAM service (the contents of a service file) that checks the password of
// a real account as the machine's own stack does, without the delay after a
// failure, for tests that make many refused logins: the failure blacklist
// counts the same without it.
extern const char* const pamUnixWithoutDelay;

// /proc views of a process.
std::vector<pid_t> childrenOf(pid_t parent);
// The values after "Name:" in /proc/<pid>/status, split at white space.
std::vector<std::string> procStatus(pid_t pid, const char* name);
// /proc/<pid>/cmdline or environ as a list.
std::vector<std::string> procList(pid_t pid, const char* file);
std::string fdTarget(pid_t pid, int fd);
// Every open descriptor of the process with its target.
std::vector<std::pair<int, std::string>> fdList(pid_t pid);
// The fields of /proc/<pid>/stat after the command name: [0] is the state,
// [1] the parent, [2] the process group, [3] the session, [4] the terminal.
std::vector<std::string> procStat(pid_t pid);

}  // namespace ridotest

#endif
