/*
 * Tests the unix socket transport and its helpers against real sockets in temporary directories.
 * Listeners are made with plain system calls, so the code under test meets peers it did not set up
 * itself. Probing has three outcomes, yes, no and an exception, which are reduced to text for
 * comparison. The later cases connect a client and a server object within one process, and check
 * the escaping of peer names and the decoding of wait statuses. The permission case changes its
 * user ID in a child and needs to start as root.
 */
#include "lib1/os/unix/UnixIo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

// Returns a listening descriptor that the caller closes, or -1 if bind or listen fails. Closing it
// leaves the socket file behind, which is how a dead endpoint is made. The zeroed address and the
// copy limit of one byte less than the array keep the path terminated, so at most 107 bytes are
// used.
int listenAt(const std::string& path, int backlog)
{
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Keeps "no" apart from "could not find out": an exception becomes its own text instead of false.
std::string probeText(const std::string& path, bool datagram = false)
{
  try {
    return os::UnixIo::probe(path.c_str(), datagram) ? "true" : "false";
  } catch (plat::SystemException& e) {
    return std::string("exception: ") + e.text;
  }
}

// A path of exactly `len` bytes under dir, made of nested directories.
std::string pathOfLength(const std::string& dir, size_t len)
{
  // With a 20-byte dir and len 107, one round adds 41 bytes to reach 61; another would need 61 +
  // 51 < 107, so the loop ends. The slash makes 62 and the last name fills the other 45. Splitting
  // the path keeps each added name below the usual 255-byte limit. The dir must be shorter than
  // len, or the subtraction wraps around.
  std::string path = dir;
  while (path.size() + 1 + 50 < len) {
    path += "/" + std::string(40, 'd');
    mkdir(path.c_str(), 0700);
  }
  path += "/";
  path += std::string(len - path.size(), 's');
  return path;
}

TEST(UnixIoTest, PathLengthLimit)
{
  testsupport::TempDir dir;
  // On Linux sun_path holds 108 bytes, so 107 is the longest path that leaves room for the
  // terminating zero.
  std::string p107 = pathOfLength(dir.path, 107);
  ASSERT_EQ(p107.size(), 107u);
  int listener = listenAt(p107, 5);
  ASSERT_GE(listener, 0);
  int fd = os::UnixIo::connectPath(p107.c_str(), false, false);
  EXPECT_GE(fd, 0);
  // The descriptor must not leak into programs started later.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  close(listener);

  // Nothing exists at this path, so a connect would report a missing file; ENAMETOOLONG shows that
  // the length itself was refused, not cut to the valid 107 bytes.
  std::string p108 = p107 + "x";
  try {
    os::UnixIo::connectPath(p108.c_str(), false, false);
    ADD_FAILURE() << "a 108-byte path was accepted";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, ENAMETOOLONG);
    EXPECT_STREQ(e.text, "UnixIo: File name too long (36)");
  }
}

TEST(UnixIoTest, Probe)
{
  testsupport::TempDir dir;
  EXPECT_EQ(probeText(dir.file("missing")), "false");
  testsupport::writeFile(dir.file("file"), "");
  EXPECT_EQ(probeText(dir.file("file")), "false");
  // A socket file whose owner has gone.
  int dead = listenAt(dir.file("dead"), 5);
  close(dead);
  EXPECT_EQ(probeText(dir.file("dead")), "false");
  int live = listenAt(dir.file("live"), 5);
  EXPECT_EQ(probeText(dir.file("live")), "true");
  // The first probe must not use up the listener: a second gets the same answer.
  EXPECT_EQ(probeText(dir.file("live")), "true");

  // A listener that accepts nothing: once its backlog is full, a connect
  // would wait; the probe says true at once.
  int busy = listenAt(dir.file("busy"), 0);
  for (int i = 0; i < 4; i++) {
    // Non-blocking, because connects beyond the full queue would otherwise hang the test. Their
    // results are ignored, as some are expected to fail.
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, dir.file("busy").c_str(), sizeof(sa.sun_path) - 1);
    connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }
  EXPECT_EQ(probeText(dir.file("busy")), "true");

  // Datagram sockets: one bound is there; a stream socket is not a datagram
  // peer.
  int dgram = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa;
  memset(&sa, 0, sizeof(sa));
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, dir.file("dgram").c_str(), sizeof(sa.sun_path) - 1);
  ASSERT_EQ(bind(dgram, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  EXPECT_EQ(probeText(dir.file("dgram"), true), "true");
  EXPECT_EQ(probeText(dir.file("missing"), true), "false");
  close(dgram);
  close(busy);
  close(live);

  // No search permission on the directory: the error is not an answer.
  std::string locked = dir.file("locked");
  mkdir(locked.c_str(), 0700);
  // Bound before the child gives up its rights, so the socket is live and only the 0700 directory
  // stands between user 1000 and the answer.
  int inLocked = listenAt(locked + "/s", 5);
  std::string result = testsupport::inChild([&locked] {
    if (setresuid(1000, 1000, 1000) != 0)
      return std::string("setresuid");
    return probeText(locked + "/s");
  });
  EXPECT_EQ(result, "exception: connect: Permission denied (13)");
  close(inLocked);
}

TEST(UnixIoTest, TransportNamesItselfAndItsPeer)
{
  testsupport::TempDir dir;
  std::string path = dir.file("peer:1");
  int listener = listenAt(path, 5);
  ASSERT_GE(listener, 0);

  // A path with descriptor -1 makes the object connect by itself; the server side below is handed
  // a descriptor that is already connected.
  os::UnixIo client(path.c_str(), -1, false);
  int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  os::UnixIo server(nullptr, accepted, false);

  // Both ends belong to this process, so each sees its own user ID as the peer's.
  EXPECT_EQ(std::string(client.description()),
            "<unix-client-" + path + "-uid-" + std::to_string(getuid()) + ">");
  EXPECT_EQ(std::string(server.description()), "<unix-server-anon-uid-" + std::to_string(getuid()) + ">");
  EXPECT_EQ(client.flags.count(plat::String("secureTransport")), 1u);
  EXPECT_EQ(server.flags.count(plat::String("secureTransport")), 1u);
  EXPECT_EQ(client.peerUid(), getuid());

  // The client did not bind: its peer has no name. The server's has one,
  // escaped as endpoint text.
  EXPECT_STREQ(server.peerName(), "");
  EXPECT_EQ(std::string(client.peerName()), "[unix:" + dir.path + "/peer%3A1]");
  EXPECT_EQ(client.peerName(), client.peerName());

  // The streams carry bytes.
  client.out->writeBytes("ping", 4);
  // Reader and writer share this thread, so bytes left in the output buffer would make the read
  // below wait forever.
  client.out->flush();
  char buf[4];
  const uint8_t* got = server.in->readBytes(buf, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 4), "ping");
  close(listener);

  // A credentials query that fails only shortens the description.
  int pipeFds[2];
  // A pipe is not a socket, so it has no peer credentials to ask for, and the "-uid-" part is left
  // out of the description.
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  os::UnixIo notASocket("p", pipeFds[0], false);
  EXPECT_STREQ(notASocket.description(), "<unix-server-p>");
  close(pipeFds[1]);
  uid_t uid;
  gid_t gid;
  EXPECT_EQ(os::getPeerCredentials(pipeFds[1] + 1000, &uid, &gid), -1);
}

TEST(UnixIoTest, FormatPeerName)
{
  // Colons and percent signs are escaped, while slashes and blanks stay. Escaping the percent sign
  // itself keeps a literal "%3A" in a path distinct from an escaped colon.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/x", "[unix:/tmp/x]"},
      {"/tmp/.qel-1000/print.7", "[unix:/tmp/.qel-1000/print.7]"},
      {"/a b/c:d/%", "[unix:/a b/c%3Ad/%25]"},
      {"rel/x", "[unix:rel/x]"},
      {"/", "[unix:/]"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(os::formatPeerName(c.path).get(), c.expected) << c.path;
}

TEST(UnixIoTest, ExitCodeFromStatus)
{
  // In a Linux wait status the exit code is the second byte: 0x0100 is 1 and 0xff00 is 255. The
  // low seven bits hold a fatal signal, returned negated, and 0x80 marks a core dump. A low byte
  // of 0x7f means stopped, so 0x137f is a stop by signal 19; states that are not an end give -1.
  EXPECT_EQ(os::exitCodeFromStatus(0x0100), 1);
  EXPECT_EQ(os::exitCodeFromStatus(0), 0);
  EXPECT_EQ(os::exitCodeFromStatus(0xff00), 255);
  EXPECT_EQ(os::exitCodeFromStatus(9), -9);
  EXPECT_EQ(os::exitCodeFromStatus(9 | 0x80), -9);  // with a core dump
  EXPECT_EQ(os::exitCodeFromStatus(0x137f), -1);    // stopped by SIGSTOP
  EXPECT_EQ(os::exitCodeFromStatus(0xffff), -1);    // continued

  // Real children, decoded the same way.
  pid_t pid = fork();
  if (pid == 0)
    _exit(3);
  EXPECT_EQ(os::exitCodeFromStatus(testsupport::waitStatus(pid)), 3);
  pid = fork();
  if (pid == 0) {
    // Keeps the child alive until the kill. SIGKILL ends it even if it has not got this far, so no
    // synchronisation is needed.
    pause();
    _exit(0);
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(os::exitCodeFromStatus(testsupport::waitStatus(pid)), -9);
}

}  // namespace
