// "rido-run-reaper": runs a command as a child subreaper and reports how
// every process that comes back to it ends.
//
// Nothing in the product reaps the root coprocess: its parent is the
// launcher, which becomes the core, and when the core ends the coprocess is
// handed to the nearest subreaper. The run command starts the launcher under
// this helper so that a person sees the coprocess end and with which status.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The process's name from /proc, which a zombie still has.
std::string nameOf(pid_t pid)
{
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "?" : name;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 2;
  }
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "reaper: cannot execute %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  std::printf("reaper: started process %d\n", static_cast<int>(child));
  std::fflush(stdout);

  int childStatus = 0;
  for (;;) {
    // Look at the ended process before reaping it, while its name is there.
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR)
        continue;
      break;  // ECHILD: nobody left
    }
    pid_t pid = info.si_pid;
    std::string name = nameOf(pid);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
      continue;
    if (WIFEXITED(status))
      std::printf("reaper: process %d (%s) exited with status %d\n", static_cast<int>(pid),
                  name.c_str(), WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      std::printf("reaper: process %d (%s) was killed by signal %d\n", static_cast<int>(pid),
                  name.c_str(), WTERMSIG(status));
    std::fflush(stdout);
    if (pid == child)
      childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return childStatus;
}
