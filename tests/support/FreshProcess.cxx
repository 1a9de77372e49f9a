/*
 * Runs the test binary again with one test selected and the mode in an environment variable, which
 * the copy reads back through freshMode.
 */
#include "tests/support/FreshProcess.h"
#include "tests/support/InChild.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace testsupport {

namespace {

const char* const modeVar = "RIDO_TEST_FRESH_MODE";

}  // namespace

const char* freshMode()
{
  return getenv(modeVar);
}

int runFresh(const char* testName, const char* mode, const std::function<void()>& beforeExec)
{
  std::string filter = std::string("--gtest_filter=") + testName;
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    if (beforeExec)
      beforeExec();
    setenv(modeVar, mode, 1);
    // The link names the running binary whatever the working directory; an exec that fails shows
    // as exit code 127.
    execl("/proc/self/exe", "fresh", filter.c_str(), (char*)nullptr);
    _exit(127);
  }
  return waitStatus(pid);
}

}  // namespace testsupport
