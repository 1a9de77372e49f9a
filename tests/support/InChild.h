// Pieces of a test run in a forked child, for what changes a whole process
// (identity, environment, mounts, one-time initialisation, tables a library
// keeps for the life of a process) and must not leak into the next test.

#ifndef TESTS_SUPPORT_INCHILD_H
#define TESTS_SUPPORT_INCHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/Deadline.h"

namespace testsupport {

// Starts fn in a forked child that exits with what fn returned (2, with a
// note on standard error, when fn threw); -1 when no child could be made.
pid_t forkChild(const std::function<int()>& fn);
// The raw wait status of the child once it has ended, -1 when it cannot be
// waited for. A child still running after `seconds` is killed (SIGKILL),
// reaped, and the test fails saying so.
int waitStatus(pid_t pid, int seconds = childSeconds);
// The same as an exit status: 128 plus the signal that ended the child.
int waitChild(pid_t pid, int seconds = childSeconds);

// forkChild and waitChild in one. The child's standard output is collected
// in *out when out is given.
int exitStatusInChild(const std::function<int()>& fn, std::string* out = nullptr);

// Runs body in a forked child: 0 when body returned without a test failure
// (the failures themselves are printed by the child), 1 after a failure,
// otherwise as exitStatusInChild.
int runInChild(const std::function<void()>& body, std::string* out = nullptr);

// Runs fn in a forked child and returns what it returned; "child failed: ..."
// when the child did not end normally. Exceptions of fn come back as
// "exception: <text>".
std::string inChild(const std::function<std::string()>& fn);

// In a child: gives up its identity for the user and group nobody (65534),
// with no supplementary groups. False when that is not allowed.
bool becomeNobody();

// A one-byte message from one process to another over a pipe made before
// the fork, for steps that must happen in a given order across processes.
class PipeSignal {
public:
  PipeSignal();
  ~PipeSignal();
  PipeSignal(const PipeSignal&) = delete;
  PipeSignal& operator=(const PipeSignal&) = delete;

  void give() const;
  // Waits for the byte; false when every giver went away without giving.
  bool take() const;

private:
  int fds[2];
};

// Whether a process of that ID exists (fixtures named after the pid of the
// test that made them are stale once it is gone).
bool pidAlive(long pid);
// Runs the program argv[0] (a path) with the test's environment and `input`
// on its standard input; its standard output and error are collected in
// *output when that is given. Its exit status as waitChild gives it, within
// `seconds`; whatever it started in its process group ends with it.
int runCommand(const std::vector<std::string>& argv, const std::string& input = "",
               std::string* output = nullptr, int seconds = childSeconds);
// A command line run by /bin/sh: its exit status as runCommand gives it.
int shell(const std::string& command);

}  // namespace testsupport

#define EXPECT_IN_CHILD(...) EXPECT_EQ(0, ::testsupport::runInChild(__VA_ARGS__))

#endif
