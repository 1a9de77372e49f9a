/*
 * Forks, runs the given body in the child and turns the way it ended into a number, while the
 * parent drains the child's output through a pipe.
 */
#include "tests/libs/product/support/InChild.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

namespace producttest {

int runInChild(const std::function<void()>& body, std::string* out)
{
  int pipeFds[2] = {-1, -1};
  if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
    return -1;
  // Text still buffered at the fork would be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    if (out) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
    }
    int code = 0;
    try {
      body();
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (...) {
      std::fprintf(stderr, "exception escaped the child's test body\n");
      code = 2;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the exit handlers and static destructors inherited from the parent.
    _exit(code);
  }
  if (out) {
    // Without this the read below would never see the end.
    close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    // Read before waiting, or a child filling the pipe would block forever.
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0)
        out->append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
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

}  // namespace producttest
