/*
 * Runs functions and commands in child processes and brings back their status and output.
 * forkChild starts a function and waitStatus reaps with a time limit; the helpers that run a
 * test's function build on these two, adding a pipe where text must come back. runCommand forks by
 * itself because it replaces the program, but reaps the same way.
 */
#include "tests/support/InChild.h"

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>

#include <gtest/gtest.h>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"

namespace testsupport {

namespace {

bool writeAll(int fd, const std::string& text)
{
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

pid_t forkChild(const std::function<int()>& fn)
{
  // Text still buffered here would be copied by the fork and printed by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  int code = 0;
  try {
    code = fn();
  } catch (...) {
    std::fprintf(stderr, "exception escaped the child's test body\n");
    code = 2;
  }
  std::fflush(nullptr);
  // _exit skips the exit handlers and static destructors inherited from the test program, and with
  // them the flushing of stdio, which is therefore done by hand above.
  _exit(code);
}

int waitStatus(pid_t pid, int seconds)
{
  if (pid <= 0)
    return -1;
  Deadline deadline(seconds);
  int status = 0;
  // Polled rather than blocked on: no signal or second thread is needed,
  // and the few milliseconds of delay do not matter to a test.
  useconds_t pause = 1000;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid)
      return status;
    if (got < 0 && errno != EINTR)
      return -1;
    if (deadline.passed())
      break;
    usleep(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so a short child is noticed quickly and a long
    // one costs little.
    pause = std::min<useconds_t>(pause * 2, 20000);
  }
  ADD_FAILURE() << "child " << pid << " still running after " << seconds << " s: killed";
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

int waitChild(pid_t pid, int seconds)
{
  int status = waitStatus(pid, seconds);
  if (status == -1)
    return -1;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

int exitStatusInChild(const std::function<int()>& fn, std::string* out)
{
  int pipeFds[2] = {-1, -1};
  if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = forkChild([&] {
    if (out)
      dup2(pipeFds[1], 1);
    return fn();
  });
  if (out) {
    // With the parent's copy of the write end open, readAll would never see the end of file.
    // Reading comes before waiting, since a child that fills the pipe cannot exit until someone
    // empties it.
    close(pipeFds[1]);
    if (pid > 0)
      *out += readAll(pipeFds[0]);
    close(pipeFds[0]);
  }
  return waitChild(pid);
}

int runInChild(const std::function<void()>& body, std::string* out)
{
  return exitStatusInChild(
      [&body] {
        body();
        // The fork copies the current test's results, so a failure recorded before it counts here
        // as well.
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      out);
}

std::string inChild(const std::function<std::string()>& fn)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return "child failed: pipe";
  pid_t pid = forkChild([&] {
    std::string result;
    // Other exception types pass on to forkChild, whose exit code 2 makes the result "child
    // failed: status 2 after ''".
    try {
      result = fn();
    } catch (plat::Exception& e) {
      result = std::string("exception: ") + e.text;
    } catch (std::exception& e) {
      result = std::string("exception: ") + e.what();
    }
    return writeAll(fds[1], result) ? 0 : 2;
  });
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return "child failed: fork";
  }
  std::string result = readAll(fds[0]);
  close(fds[0]);
  int status = waitChild(pid);
  if (status != 0)
    return "child failed: status " + std::to_string(status) + " after '" + result + "'";
  return result;
}

bool becomeNobody()
{
  const uid_t nobody = 65534;
  // The user goes last: after setuid the process no longer has the privilege that setgroups and
  // setgid need.
  return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

PipeSignal::PipeSignal() : fds{-1, -1}
{
  if (pipe2(fds, O_CLOEXEC) != 0)
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
}

PipeSignal::~PipeSignal()
{
  close(fds[0]);
  close(fds[1]);
}

void PipeSignal::give() const
{
  char c = 1;
  if (write(fds[1], &c, 1) != 1)
    ADD_FAILURE() << "write: " << std::strerror(errno);
}

bool PipeSignal::take() const
{
  char c;
  ssize_t n;
  while ((n = read(fds[0], &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

bool pidAlive(long pid)
{
  // Signal 0 only checks for existence, and EPERM means that the process exists under another
  // user. Zero and negative values would address process groups, so they are ruled out first.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int runCommand(const std::vector<std::string>& argv, const std::string& input,
               std::string* output, int seconds)
{
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0)
    return -1;
  if (output && pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  // Built before the fork, so that the child makes only system calls; the pointers stay valid as
  // long as argv.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that what it starts goes with it when it is
    // killed: an account tool left running would hold the password file's
    // lock for every later test.
    setpgid(0, 0);
    if (dup2(in[0], 0) < 0 || (output && (dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0)))
      _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (output)
    close(out[1]);
  // The input of the commands that tests run fits in a pipe's buffer.
  if (pid > 0 && !writeAll(in[1], input))
    ADD_FAILURE() << "cannot write the input of " << argv[0];
  // Closing the write end gives the command its end of input, without which one that reads to the
  // end would hang.
  close(in[1]);
  if (output) {
    if (pid > 0)
      *output = readAll(out[0], seconds);
    close(out[0]);
  }
  int status = waitChild(pid, seconds);
  // Ends whatever the command left running in its group. The check matters: a failed fork leaves
  // pid at -1, and -pid would then be process 1.
  if (pid > 0)
    kill(-pid, SIGKILL);
  return status;
}

int shell(const std::string& command)
{
  return runCommand({"/bin/sh", "-c", command});
}

}  // namespace testsupport
