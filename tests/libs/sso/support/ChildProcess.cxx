/*
 * Runs a program through fork and execve, either with pipes on its standard input and output for
 * an exchange of lines, or to completion with both outputs appended to a log. Starting fills the
 * descriptors and pid that the reading, writing and waiting calls then share. Once the child is
 * reaped pid becomes -1, so that a later signal or wait cannot reach an unrelated process that was
 * given the same number.
 */
#include "tests/libs/sso/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/InChild.h"

namespace ssotest {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& v)
{
  // The array borrows the strings' storage, so v must stay unchanged until execve. It is built
  // before the fork because allocating in the child would not be async-signal-safe.
  std::vector<char*> p;
  for (const std::string& s : v)
    p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(const std::vector<char*>& argv, const std::vector<char*>& env,
                            int in, int out, int err)
{
  // A KDC must not outlive a test that was killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (in >= 0)
    dup2(in, 0);
  if (out >= 0)
    dup2(out, 1);
  if (err >= 0)
    dup2(err, 2);
  execve(argv[0], argv.data(), env.data());
  // Reached only when execve fails. The caller's start still returns true, so a missing program
  // shows up as end of output and status 127.
  _exit(127);
}

int openLog(const std::string& log)
{
  return open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
              0600);
}

}  // namespace

ChildProcess::~ChildProcess()
{
  if (toChild >= 0)
    close(toChild);
  if (fromChild >= 0)
    close(fromChild);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& errLog)
{
  for (int* fd : {&toChild, &fromChild})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  pending.clear();
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  int err = openLog(errLog);
  std::vector<char*> a = pointers(argv), e = pointers(env);
  pid = fork();
  if (pid == 0)
    execChild(a, e, in[0], out[1], err);
  // The child's ends must be closed here: readLine sees end of file only when no write end of the
  // output pipe is left open.
  close(in[0]);
  close(out[1]);
  if (err >= 0)
    close(err);
  toChild = in[1];
  fromChild = out[0];
  return pid > 0;
}

bool ChildProcess::readLine(std::string& line)
{
  for (;;) {
    // One read may bring several lines: "a\nb\n" returns "a" now and leaves "b\n" for the next
    // call. A last line without a line feed is not returned.
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    pollfd p = {fromChild, POLLIN, 0};
    // The limit applies to each wait for more bytes, not to the line as a whole.
    int ready = poll(&p, 1, testsupport::childSeconds * 1000);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      ADD_FAILURE() << "no line from child " << pid << " within " << testsupport::childSeconds
                    << " s";
      return false;
    }
    char buf[4096];
    ssize_t n = read(fromChild, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    pending.append(buf, n);
  }
}

bool ChildProcess::writeLine(const std::string& line)
{
  std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(toChild, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += n;
  }
  return true;
}

int ChildProcess::wait()
{
  // End of file on its input lets a child that reads until then finish, instead of both sides
  // waiting for each other.
  if (toChild >= 0) {
    close(toChild);
    toChild = -1;
  }
  int status = testsupport::waitChild(pid);
  pid = -1;
  return status;
}

bool ChildProcess::exited(int* status)
{
  if (pid <= 0)
    return false;
  int raw;
  pid_t r;
  do
    r = waitpid(pid, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid)
    return false;
  pid = -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

void ChildProcess::kill(int sig)
{
  // Passing -1 to the system call would signal every process this one may signal.
  if (pid > 0)
    ::kill(pid, sig);
}

int ChildProcess::run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& log)
{
  int fd = openLog(log);
  std::vector<char*> a = pointers(argv), e = pointers(env);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0)
    execChild(a, e, devNull, fd, fd);
  if (fd >= 0)
    close(fd);
  if (devNull >= 0)
    close(devNull);
  if (pid < 0)
    return -1;
  return testsupport::waitChild(pid);
}

}  // namespace ssotest
