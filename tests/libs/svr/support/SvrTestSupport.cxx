/*
 * Sets up machine-wide test state through objects whose destructors take it away again, and runs
 * programs while collecting their output and status. Names and markers tell a killed run's
 * leftovers from what a live run still uses. A log listener forks a drain that appends each record
 * to a file, and records() reads that file back up to a mark it sends itself. Where a test must
 * not touch the machine's own path, a mount namespace gives the process a private view of it.
 */
#include "tests/libs/svr/support/SvrTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/LocaleParam.h"
#include "tests/support/MountPoint.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ProgramCopy.h"

namespace svrtest {

namespace {

const ::testing::Environment* const englishTexts =
    ::testing::AddGlobalTestEnvironment(new testsupport::EnglishTexts);

const char* const failureDir = "/var/run/roridivez-auth";

using testsupport::pidAlive;
using testsupport::shell;

// Service files of earlier runs whose process is gone.
void removeStaleFixtures()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  if (DIR* d = opendir("/etc/pam.d")) {
    while (dirent* e = readdir(d)) {
      // The pid starts after the 8-character prefix and atol stops at the next dash:
      // "rdvtest-4711-ok" gives 4711. A file whose process still lives belongs to a run beside
      // this one and stays.
      if (std::strncmp(e->d_name, "rdvtest-", 8) == 0 && !pidAlive(std::atol(e->d_name + 8)))
        unlink((std::string("/etc/pam.d/") + e->d_name).c_str());
    }
    closedir(d);
  }
}

// Both pipes are polled together: reading one to its end first could leave the program blocked on
// the other once that is full. The caller keeps ownership of the descriptors.
void readAll(int outFd, int errFd, std::string& out, std::string& err)
{
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* dst[2] = {&out, &err};
  int open = 2;
  testsupport::Deadline deadline(testsupport::childSeconds);
  while (open > 0) {
    int ready = poll(fds, 2, deadline.remainingMs());
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the program's output did not end within " << testsupport::childSeconds
                    << " s";
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        dst[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        open--;
      }
    }
  }
}

}  // namespace

PamService::PamService(const char* tag, const std::string& contents)
{
  removeStaleFixtures();
  name = "rdvtest-" + std::to_string(getpid()) + "-" + tag;
  path = "/etc/pam.d/" + name;
  std::ofstream f(path);
  f << contents;
  f.close();
  // Tested after close, since a write error may show only when the buffer is flushed.
  if (!f)
    throw std::runtime_error("cannot write " + path);
}

PamService::~PamService()
{
  unlink(path.c_str());
}

namespace {

const char* const devLog = "/dev/log";
const char* const devLogUsers = ".rido-test-log.";

// Whether a syslog daemon, or a listener of a test, answers at /dev/log.
bool devLogAnswers()
{
  int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return false;
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, devLog);
  // Connecting a datagram socket sends no record, and it fails when the socket's file has outlived
  // the process that bound it.
  bool answers = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(probe);
  return answers;
}

}  // namespace

SyslogListener::SyslogListener()
    : atDevLog(false), files("/tmp", "rdvtest-log", 0755), drain(-1), lifeline(-1), consumed(0)
{
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("socket");
  {
    // Listeners of this run and of another beside it share /dev/log: each
    // marks its use in /dev, and only the last one removes a socket that a
    // listener left there. Removing it earlier would detach the private
    // listeners that other tests' children have bound over it.
    testsupport::DirectoryLock lock("/dev");
    // Asked before this listener makes its own marker, which would otherwise count as another's
    // use.
    bool shared = testsupport::removeStaleMarkers("/dev", devLogUsers);
    struct stat st;
    // lstat looks at the name itself: a symbolic link at /dev/log is neither absent nor a socket,
    // so it is left alone and the private path is used.
    if (lstat(devLog, &st) != 0 && errno == ENOENT) {
      atDevLog = true;
    } else if (S_ISSOCK(st.st_mode) && !shared && !devLogAnswers()) {
      // A socket that nobody answers and no test uses is a leftover of a
      // killed run.
      unlink(devLog);
      atDevLog = true;
    }
    path = atDevLog ? devLog : files.file("log");
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      int err = errno;
      close(fd);
      throw std::runtime_error("bind " + path + ": " + std::strerror(err));
    }
    // Sending to a Unix socket needs write permission on its file, which the umask may have
    // withheld from other users at the bind.
    chmod(path.c_str(), 0666);
    marker = testsupport::makeMarker("/dev", devLogUsers);
    if (marker.empty()) {
      int err = errno;
      close(fd);
      if (atDevLog)
        unlink(devLog);
      throw std::runtime_error(std::string("cannot mark the use of /dev/log: ") +
                               std::strerror(err));
    }
  }
  // The drain inherits the socket; closing the parent's copy afterwards leaves the receiving to
  // the drain, and the address stops answering once its last holder is gone.
  startDrain(fd);
  close(fd);
}

// The child watches a pipe whose write end the parent keeps as the lifeline. Closing it, or the
// parent's death, shows as a hang-up and ends the child, so a killed test need not leave a drain
// behind.
void SyslogListener::startDrain(int fd)
{
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::string records = files.file("records");
  std::fflush(nullptr);
  drain = fork();
  if (drain == 0) {
    // With its own copy of the write end open, the child would never see the hang-up.
    close(pipeFds[1]);
    int out = open(records.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Each record as its length in decimal, a line feed and its bytes.
    pollfd fds[2] = {{fd, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    while (out >= 0 && poll(fds, 2, -1) >= 0 && !(fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[8192];
      // Does not wait, so that a wake-up without a datagram leads back to poll, where the lifeline
      // is watched too.
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0)
        continue;
      // "hello" is stored as "5\nhello"; the length lets a record hold line feeds of its own.
      // After a short write the lengths would no longer line up, so the drain ends.
      std::string entry = std::to_string(n) + "\n" + std::string(buf, static_cast<size_t>(n));
      if (write(out, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
        _exit(1);
    }
    // Skips the exit handlers and static destructors inherited from the parent, whose resources
    // are not the child's to clean up.
    _exit(0);
  }
  close(pipeFds[0]);
  if (drain < 0) {
    close(pipeFds[1]);
    throw std::runtime_error("fork");
  }
  lifeline = pipeFds[1];
}

SyslogListener::~SyslogListener()
{
  // The lifeline must close before the wait, since the drain has no other signal to end. Once it
  // is reaped, it no longer answers in the check below.
  close(lifeline);
  testsupport::waitChild(drain);
  try {
    testsupport::DirectoryLock lock("/dev");
    unlink(marker.c_str());
    // The socket of a listener, this one's or one that went before it
    // while others still used /dev/log, once nobody uses it.
    struct stat st;
    if (!testsupport::removeStaleMarkers("/dev", devLogUsers) && lstat(devLog, &st) == 0 &&
        S_ISSOCK(st.st_mode) && !devLogAnswers())
      unlink(devLog);
  } catch (std::exception&) {
    unlink(marker.c_str());
  }
}

void SyslogListener::enterPrivateLog()
{
  if (!atDevLog)
    bindPrivately(path, "/dev/log");
}

std::vector<std::string> SyslogListener::records()
{
  // The socket hands on datagrams in the order they came, so a marker sent
  // now follows every record that came before this call: once the marker
  // is in the file, so are they, however slowly the drain ran.
  std::string mark = "rdvtest-mark " + std::to_string(getpid()) + " " + std::to_string(++marks);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  bool sent = fd >= 0 && sendto(fd, mark.data(), mark.size(), 0, reinterpret_cast<sockaddr*>(&a),
                                sizeof(a)) == static_cast<ssize_t>(mark.size());
  int err = errno;
  if (fd >= 0)
    close(fd);
  std::vector<std::string> out;
  if (!sent) {
    ADD_FAILURE() << "cannot mark the end of the records at " << path << ": "
                  << std::strerror(err);
    return out;
  }
  std::string file = files.file("records");
  testsupport::Deadline deadline(testsupport::childSeconds);
  bool marked = false;
  while (!marked) {
    std::string text = testsupport::readFile(file);
    // Every pass parses again from the end of the last mark found, with an empty list, so a record
    // seen in two passes is returned once.
    size_t at = consumed;
    std::vector<std::string> got;
    while (at < text.size() && text != "<missing>") {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos)
        break;
      size_t len = std::stoul(text.substr(at, nl - at));
      // The drain may be in the middle of writing: for "5\nhel" the entry would end at 7 but the
      // text has 5 bytes, so it is left for the next pass.
      if (nl + 1 + len > text.size())
        break;
      std::string record = text.substr(nl + 1, len);
      at = nl + 1 + len;
      // The pid and the count keep this mark apart from those of earlier calls and other
      // processes. It is not returned itself.
      if (record == mark) {
        marked = true;
        consumed = at;
        out = got;
        break;
      }
      got.push_back(record);
    }
    if (marked)
      break;
    if (deadline.passed()) {
      ADD_FAILURE() << "the system log listener did not receive its marker within "
                    << testsupport::childSeconds << " s";
      break;
    }
    usleep(10000);
  }
  return out;
}

void bindPrivately(const std::string& file, const char* target)
{
  if (!testsupport::enterPrivateMountNamespace() || !testsupport::bindFile(file.c_str(), target))
    _exit(99);
}

FailureFile::FailureFile()
{
  // The run directory seen by this process and its children is an empty
  // tmpfs of their own: the blacklist directory, its mode and its files
  // never reach the machine's, even when the test is killed half-way.
  char* run = realpath("/var/run", nullptr);
  // The namespace comes first, or the tmpfs would cover the machine's own directory. The mount
  // goes on the resolved path because /var/run is commonly a symbolic link.
  bool ok = run && testsupport::enterPrivateMountNamespace() && testsupport::mountTmpfs(run);
  std::free(run);
  if (!ok)
    throw std::runtime_error("no private /var/run for the failure blacklist");
  // Differs between live processes and still fits an int: pid 4711 gives 2000004711.
  uid = 2000000000 + static_cast<int>(getpid());
  path = std::string(failureDir) + "/" + std::to_string(uid);
}

FailureFile::~FailureFile()
{
  unlink(path.c_str());
}

long long FailureFile::size() const
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return -1;
  return st.st_size;
}

void FailureFile::fill(int bytes)
{
  if (mkdir(failureDir, 0700) != 0 && errno != EEXIST)
    throw std::runtime_error(std::string("mkdir ") + failureDir + ": " + std::strerror(errno));
  testsupport::writeFile(path, std::string(static_cast<size_t>(bytes), ' '));
}

void FailureFile::setAge(int seconds, time_t now)
{
  // Whole seconds, as the blacklist reads them.
  struct timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
  // Sets access and modification time alike: with now 1000 and seconds 30, both become 970.
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat " + path);
}

ProgramResult runProgram(const std::vector<std::string>& argv, int inheritFd, const char* envFd,
                         bool asNobody)
{
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 leaves the new descriptors without close-on-exec, so they outlast execv while the
    // original pipe ends close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (inheritFd >= 0)
      fcntl(inheritFd, F_SETFD, 0);
    if (envFd)
      setenv("ROOT_COPROCESS_FD", envFd, 1);
    else
      unsetenv("ROOT_COPROCESS_FD");
    // The user ID goes last, because without root the process could no longer change its groups.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      std::perror("drop to nobody");
      _exit(97);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("execv");
    _exit(96);
  }
  if (inheritFd >= 0)
    close(inheritFd);
  // readAll sees the end of the output only when no write end is left open, the parent's included.
  close(out[1]);
  close(err[1]);
  ProgramResult r;
  readAll(out[0], err[0], r.out, r.err);
  close(out[0]);
  close(err[0]);
  // Waiting before the output was read could hang, with the program blocked on a full pipe.
  r.status = testsupport::waitChild(pid);
  return r;
}

std::string clientCopy()
{
  static testsupport::ProgramCopy copy(RDV_UPC_CLIENT, "svr_upc_client");
  return copy.path;
}

// Two literals are split because a hex escape takes in every hex digit that follows, and the "f"
// of "forged" is one.
const std::vector<std::string> forgingUserNames = {
    "-x\n<38>forged", "x\r<38>forged", "tab\tforged", "\x1b[2Jforged", "\x01" "forged",
    "del\x7f" "forged"};

std::string pamModuleCopy()
{
  static testsupport::ProgramCopy copy(RDV_TEST_PAM_MODULE, "pam_rdvtest.so");
  return copy.path;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
  for (const std::string& s : list) {
    if (s == item)
      return true;
  }
  return false;
}

// Matches a part anywhere in a string, where contains() needs the whole; an empty part matches
// unless the list is empty.
bool anyContains(const std::vector<std::string>& list, const std::string& part)
{
  for (const std::string& s : list) {
    if (s.find(part) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace svrtest
