/*
 * Starts a child with fork and execv, feeds it from an unlinked temporary file and reads its
 * output through a pipe. The parent drains the pipe before it waits, since a child blocked on a
 * full pipe would never exit. shellWord stands apart and only quotes text.
 */
#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/Files.h"

namespace testsupport {

const char* const debianPython = "/usr/bin/python3";

// Nothing can be escaped inside single quotes, so a quote in the text closes the word, adds \' and
// reopens it: it's becomes 'it'\''s'.
std::string shellWord(const std::string& text)
{
  std::string word = "'";
  for (char c : text)
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string runProgram(const std::vector<std::string>& argv, const std::string& input,
                       int* status)
{
  *status = -1;
  // The input goes through a file so that a large input and a large output
  // cannot block each other.
  char inName[] = "/tmp/rido-runprogram-XXXXXX";
  int inFd = mkostemp(inName, O_CLOEXEC);
  if (inFd < 0)
    return std::string();
  unlink(inName);
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(inFd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      close(inFd);
      return std::string();
    }
    done += static_cast<size_t>(n);
  }
  // The child shares this file offset, which the writes left at the end of the input.
  lseek(inFd, 0, SEEK_SET);
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inFd);
    return std::string();
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(inFd, 0) < 0 || dup2(outPipe[1], 1) < 0)
      _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  close(inFd);
  // While the parent held a write end, readAll would never see the end of the output.
  close(outPipe[1]);
  std::string out;
  if (pid > 0)
    out = readAll(outPipe[0]);
  close(outPipe[0]);
  if (pid < 0)
    return out;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR)
      return out;
  }
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

}  // namespace testsupport
