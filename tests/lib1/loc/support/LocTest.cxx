/*
 * Supplies the log recorder and the probe runner for the localisation tests. A LogCapture routes
 * log lines to the single recorder, whose accessors then filter them by writer and level. runProbe
 * starts a fresh process with a chosen environment and collects its standard output through a
 * pipe.
 */
#include "tests/lib1/loc/support/LocTest.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace loctest {

namespace {

// The Log value of a capture; the destination must exist before it is named.
std::string captureValue(int level)
{
  recorder();
  return "Localize:loctest:" + std::to_string(level);
}

}  // namespace

std::vector<std::string> Recorder::errors() const
{
  std::vector<std::string> result;
  for (const testsupport::LogLine& l : lines) {
    if (l.logName == "Localize" && l.level == 0)
      result.push_back(l.text);
  }
  return result;
}

std::vector<std::string> Recorder::texts() const
{
  return textsOf("Localize");
}

Recorder& recorder()
{
  static Recorder r;
  return r;
}

LogCapture::LogCapture(int level) : testsupport::LogCapture(captureValue(level).c_str())
{
  // The recorder outlives each capture, so lines from earlier tests must be dropped here.
  recorder().lines.clear();
}

std::string runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
  // execve wants writable char pointers, so the strings are copied. The pointers are taken only
  // once the vector is complete, since growing it could move the strings.
  std::vector<std::string> argStore{LOC_PROBE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envStore(env);
  std::vector<char*> envp;
  for (std::string& e : envStore)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0)
    return "probe failed: pipe";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    return "probe failed: fork";
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], 1) < 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
  }
  // The parent must close its write end, or the pipe would never report end of file. Reading comes
  // before waiting so that a probe with much output cannot block on a full pipe.
  close(fds[1]);
  std::string out = testsupport::readAll(fds[0]);
  close(fds[0]);
  int status = testsupport::waitChild(pid);
  if (status != 0)
    return "probe failed: status " + std::to_string(status);
  return out;
}

void setEnv(const char* name, const char* value)
{
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace loctest
