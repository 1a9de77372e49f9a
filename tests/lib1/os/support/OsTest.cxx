/*
 * Gives tests scratch directories, small file helpers and a way to run a step in a forked child.
 * inChild sends the text its function returns through a pipe, which the parent drains with readAll
 * before it collects the exit status. privateMounts has to succeed in the child before mountTmpfs
 * or bindFile, or their mounts would land in a view shared with other processes.
 */
#include "tests/lib1/os/support/OsTest.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "lib1/plat/Exception.h"

namespace ostest {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
  return remove(path);
}

}  // namespace

TempDir::TempDir()
{
  char pattern[] = "/tmp/ostest.XXXXXX";
  const char* made = mkdtemp(pattern);
  path = made ? made : "";
}

TempDir::~TempDir()
{
  if (!path.empty())
    removeTree(path);
}

void removeTree(const std::string& path)
{
  // FTW_DEPTH visits a directory after its content, so remove finds it empty; FTW_PHYS removes a
  // symbolic link instead of following it.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string& path, const std::string& content, int mode)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    return;
  ssize_t n = write(fd, content.data(), content.size());
  (void)n;
  // The umask trims the mode given to open, and an existing file keeps its old one, so set it
  // outright.
  fchmod(fd, mode);
  close(fd);
}

std::string readAll(int fd)
{
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0)
      out.append(buf, n);
    else if (n == 0 || errno != EINTR)
      break;
  }
  return out;
}

std::string readFile(const std::string& path)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "<missing>";
  std::string out = readAll(fd);
  close(fd);
  return out;
}

std::string inChild(const std::function<std::string()>& fn)
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return "child failed: pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    try {
      result = fn();
    } catch (plat::Exception& e) {
      result = std::string("exception: ") + e.text;
    } catch (std::exception& e) {
      result = std::string("exception: ") + e.what();
    }
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0)
        break;
      p += n;
      left -= n;
    }
    _exit(0);
  }
  // While the parent holds a write end, readAll would never see end of file.
  close(fds[1]);
  std::string result = readAll(fds[0]);
  close(fds[0]);
  int status = 0;
  // Wait after reading: a result larger than the pipe's buffer would otherwise block both sides.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status) + " after '" + result + "'";
  return result;
}

bool privateMounts()
{
  // MS_PRIVATE keeps later mounts from propagating back to the original namespace.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const char* dir)
{
  return mount("ostest", dir, "tmpfs", 0, "mode=0755") == 0;
}

bool bindFile(const char* replacement, const char* file)
{
  return mount(replacement, file, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace ostest
