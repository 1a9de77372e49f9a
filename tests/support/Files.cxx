/*
 * Moves whole contents between strings and descriptors for tests, and deletes trees. Writing
 * carries on after partial and interrupted writes. Reading polls before it reads, so that a silent
 * peer runs into a Deadline instead of blocking the test; readFile is readAll on a path it opens.
 */
#include "tests/support/Files.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
  return remove(path);
}

}  // namespace

void writeFile(const std::string& path, const std::string& content, int mode)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    return;
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // open applied the umask to mode, and leaves the mode of an existing file alone, so the exact
  // mode is set here.
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

std::string readAll(int fd, int seconds)
{
  Deadline deadline(seconds);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The time left is worked out anew each round, so a peer that sends a little now and then
    // cannot stretch the limit.
    int ready = poll(&p, 1, deadline.remainingMs());
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      ADD_FAILURE() << "no end of input on descriptor " << fd << " after " << seconds << " s";
      break;
    }
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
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

bool exists(const std::string& path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string& path)
{
  // FTW_DEPTH visits a directory after its contents, so that remove finds it empty; 16 bounds the
  // descriptors nftw holds open.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> splitLines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", because start then equals the size.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos)
      nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void fillUntilFull(int fd)
{
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  bool socket = S_ISSOCK(st.st_mode);
  // O_NONBLOCK belongs to the open file description, which a duplicate would share with fd.
  // Opening the /proc link makes a new description; a socket cannot be opened that way, so it is
  // duplicated and each send asks for MSG_DONTWAIT instead.
  int own = socket ? fcntl(fd, F_DUPFD_CLOEXEC, 3)
                   : open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0) << std::strerror(errno);
  // Big pieces, then single bytes for the room that a pipe's last page
  // keeps.
  std::string block(512, 'x');
  for (size_t size : {block.size(), size_t(1)}) {
    for (;;) {
      ssize_t n = socket ? send(own, block.data(), size, MSG_DONTWAIT)
                         : write(own, block.data(), size);
      if (n < 0) {
        EXPECT_EQ(EAGAIN, errno);
        break;
      }
    }
  }
  close(own);
}

std::string readAvailable(int fd, const std::string& until, int seconds)
{
  std::string got;
  Deadline deadline(seconds);
  char buf[4096];
  for (;;) {
    // While the text is still awaited, poll waits in slices of 100 ms so that the deadline gets
    // checked. Once it has come, or when none was asked for, the time-out is 0 and the loop only
    // drains what is already there.
    bool waiting = !until.empty() && got.find(until) == std::string::npos;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, waiting ? 100 : 0);
    if (ready > 0) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0)
        break;
      got.append(buf, static_cast<size_t>(n));
    } else if (!waiting || deadline.passed()) {
      break;
    }
  }
  return got;
}

}  // namespace testsupport
