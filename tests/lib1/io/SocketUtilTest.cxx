#include "lib1/io/unix/SocketUtil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool closeOnExec(int fd)
{
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Whether a program started by exec in a child still has `fd` open.
bool survivesExec(int fd)
{
  pid_t pid = fork();
  if (pid == 0) {
    std::string check = "[ -e /proc/self/fd/" + std::to_string(fd) + " ]";
    execl("/bin/sh", "sh", "-c", check.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 127);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SocketUtilTest, TrySetInheritableTogglesCloseOnExec)
{
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(closeOnExec(fds[0]));
  EXPECT_FALSE(survivesExec(fds[0]));

  EXPECT_TRUE(trySetInheritable(fds[0], true, false));
  EXPECT_FALSE(closeOnExec(fds[0]));
  EXPECT_TRUE(survivesExec(fds[0]));
  // Asking twice changes nothing.
  EXPECT_TRUE(trySetInheritable(fds[0], true, true));
  EXPECT_FALSE(closeOnExec(fds[0]));

  EXPECT_TRUE(trySetInheritable(fds[0], false, true));
  EXPECT_TRUE(closeOnExec(fds[0]));
  EXPECT_FALSE(survivesExec(fds[0]));
  // The status flags are a different set and stay as they were.
  int status = fcntl(fds[1], F_GETFL);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, status | O_NONBLOCK), 0);
  EXPECT_TRUE(trySetInheritable(fds[1], true, false));
  EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
}

TEST(SocketUtilTest, TrySetInheritableOnABadDescriptor)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  errno = 0;
  EXPECT_FALSE(trySetInheritable(fds[0], false, true));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
