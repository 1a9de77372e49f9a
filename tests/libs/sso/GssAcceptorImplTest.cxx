/*
 * Checks which acceptor a process gets by running a client program in a child: an unprivileged one
 * with a coprocess descriptor must go through it, and root must work directly. runClient hands
 * over the descriptor and uid and returns the output lines to compare. Both tests close their own
 * copy of the descriptor before they call finish.
 */
#include "libs/sso/unix/GssAcceptorImpl.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/libs/sso/support/CoprocessPair.h"
#include "tests/libs/sso/support/StandInFixture.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/ProgramCopy.h"

namespace {

// Runs the client program with the coprocess descriptor as the X server
// gets it, as the given user; its output lines.
std::vector<std::string> runClient(int fd, uid_t uid)
{
  testsupport::ProgramCopy client(GAI_CLIENT, "sso_gai_client");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return {};
  std::string env = "ROOT_COPROCESS_FD=" + std::to_string(fd);
  char* const argv[] = {const_cast<char*>(client.path.c_str()), nullptr};
  char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // Clears close-on-exec, since the client must inherit the descriptor named in its environment.
    if (fcntl(fd, F_SETFD, 0) != 0)
      _exit(126);
    // Groups and gid go first, because after setuid the process no longer has the right to change
    // them.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  // While the parent held this end open, reading the pipe would not reach its end.
  close(out[1]);
  // Reading comes before waiting, so that a full pipe cannot block the child for good.
  std::string all = testsupport::readAll(out[0]);
  close(out[0]);
  int status = testsupport::waitChild(pid);
  std::vector<std::string> lines = testsupport::splitLines(all);
  // A failing client adds a line, so a comparison of the whole output fails and shows the status.
  if (status != 0)
    lines.push_back("status " + std::to_string(status));
  return lines;
}

class GssAcceptorFactoryTest : public ssotest::StandInFixture {};

TEST_F(GssAcceptorFactoryTest, AnUnprivilegedProcessWithALinkAsksTheCoprocess)
{
  useLibrary(GSS_STANDIN_FULL);
  ssotest::CoprocessPair pair;
  int fd = pair.startDetached();
  ASSERT_GE(fd, 0);
  std::vector<std::string> lines = runClient(fd, 65534);
  close(fd);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "impl=ipc", "same=1", "new=1",
                       "process=1 principal=alice@EX.TEST user=alice reply=done", "delete=ok"}));
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(GssAcceptorFactoryTest, ARootProcessDoesTheWorkItself)
{
  ssotest::CoprocessPair pair;
  int fd = pair.startDetached();
  ASSERT_GE(fd, 0);
  std::vector<std::string> lines = runClient(fd, 0);
  close(fd);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "impl=direct");
  EXPECT_EQ(lines[1], "same=1");
  EXPECT_EQ(pair.finish(), 0);
}

}  // namespace
