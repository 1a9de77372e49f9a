/*
 * Forks, runs a test body in the child and turns the way it ended into one number for the parent.
 */
#include "tests/rido/support/InChild.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

namespace ridotest {

int runInChild(const std::function<void()>& body)
{
  // Text still buffered at the fork would be printed by both processes.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    int code = 0;
    try {
      body();
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (...) {
      fprintf(stderr, "exception escaped the child's test body\n");
      code = 2;
    }
    fflush(stdout);
    fflush(stderr);
    // Skips the exit handlers and static destructors inherited from the test program, hence the
    // flushes by hand.
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace ridotest
