/*
 * Runs the descriptor helpers on real pipes, sockets and files and reads the outcome back from the
 * kernel through fcntl, getsockopt, getrlimit and sigaction. Helpers whose names start with try
 * are judged by their return value and errno, while the throwing ones are judged by the text and
 * error number of plat::SystemException. What an exec or a process-wide set-up does is observed in
 * forked children, which report through their exit status.
 */
#include "lib1/io/unix/SocketUtil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstddef>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/InChild.h"

namespace {

// Needs an open descriptor: for a closed one fcntl returns -1, which has every bit set, and the
// answer would be true.
bool closeOnExec(int fd)
{
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Whether a program started by exec in a child still has `fd` open.
bool survivesExec(int fd)
{
  pid_t pid = fork();
  if (pid == 0) {
    // The flag under test acts only at exec, so the shell itself looks for the number among its
    // own open descriptors.
    std::string check = "[ -e /proc/self/fd/" + std::to_string(fd) + " ]";
    execl("/bin/sh", "sh", "-c", check.c_str(), (char*)nullptr);
    // Reached only when exec fails. _exit keeps the child from running the exit handlers of the
    // test program.
    _exit(127);
  }
  int status = testsupport::waitChild(pid);
  // The shell's test yields 0 for open and 1 for closed. A failed exec gives 127, which would
  // otherwise pass for "closed".
  EXPECT_TRUE(status == 0 || status == 1) << "status " << status;
  return status == 0;
}

TEST(SocketUtilTest, TrySetInheritableTogglesCloseOnExec)
{
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(closeOnExec(fds[0]));
  EXPECT_FALSE(survivesExec(fds[0]));

  // The third argument varies between the calls below, and the expected outcome is the same for
  // either value.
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
  // A flag set with F_SETFL would be lost if the helper wrote its value to the status flags
  // instead of the descriptor flags.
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
  // Closing both ends leaves numbers that were valid a moment ago and now refer to nothing.
  close(fds[0]);
  close(fds[1]);
  // Cleared so that EBADF can only come from the call that follows.
  errno = 0;
  EXPECT_FALSE(trySetInheritable(fds[0], false, true));
  EXPECT_EQ(errno, EBADF);
}

// The descriptor limit and SIGPIPE are set once per process, so each case
// runs in a fresh copy of the program that starts with the limit or the
// SIGPIPE action under test; a forked grandchild then plays the launched
// program and reports what restoreForChild gave it.
struct StartCase {
  // Handed to the fresh process, which finds its row in startCases by this text.
  const char* mode;
  rlim_t startSoft;
  // Soft limit expected after initSocketUtil: 4096 is lowered to 1024, but 256 is not raised.
  rlim_t afterInit;
  // Installs a SIGPIPE handler before the initialisation, which then has to leave it in place
  // instead of ignoring the signal.
  bool ownHandler;
};

// Does nothing when called; only its address matters, as the mark of a handler that was already
// there.
void countPipes(int) {}

// Passing no new action makes sigaction a pure query. A failed query counts as a mismatch.
bool sigpipeIs(void (*handler)(int))
{
  struct sigaction act;
  return sigaction(SIGPIPE, nullptr, &act) == 0 && act.sa_handler == handler;
}

rlim_t softLimit()
{
  struct rlimit l;
  getrlimit(RLIMIT_NOFILE, &l);
  return l.rlim_cur;
}

const StartCase startCases[] = {
    {"limit4096", 4096, 1024, false},
    {"limit256", 256, 256, false},
    {"ownHandler", 1024, 1024, true},
};

TEST(SocketUtilTest, InitialisationAndWhatALaunchedChildGetsBack)
{
  // The test plays two parts: with a mode it is the fresh copy and runs one case, without one it
  // launches a copy for each row.
  if (const char* mode = testsupport::freshMode()) {
    const StartCase* c = nullptr;
    for (const StartCase& sc : startCases)
      if (strcmp(sc.mode, mode) == 0)
        c = &sc;
    ASSERT_NE(c, nullptr);
    // Confirms that the launcher's limit arrived; otherwise the later checks would prove nothing.
    ASSERT_EQ(softLimit(), c->startSoft);
    if (c->ownHandler)
      signal(SIGPIPE, countPipes);
    initSocketUtil();
    EXPECT_EQ(softLimit(), c->afterInit);
    EXPECT_TRUE(sigpipeIs(c->ownHandler ? countPipes : SIG_IGN));
    // A second call changes nothing.
    initSocketUtil();
    EXPECT_EQ(softLimit(), c->afterInit);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Has to undo both settings: in the first row the limit goes from 1024 back to 4096, and
      // even a handler of the program's own gives way to SIG_DFL.
      restoreForChild(true);
      // Each failed check sets its own bit, so an exit status of 3 means that both failed.
      int bad = 0;
      if (softLimit() != c->startSoft)
        bad |= 1;
      if (!sigpipeIs(SIG_DFL))
        bad |= 2;
      _exit(bad);
    }
    EXPECT_EQ(testsupport::waitChild(pid), 0) << "1: limit not restored, 2: SIGPIPE not default";
    // Keeps the fresh copy out of the launching part below, which would start further copies.
    return;
  }

  struct rlimit l;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &l), 0);
  // A soft limit cannot exceed the hard one, so the 4096 row could not be prepared.
  if (l.rlim_max < 4096)
    GTEST_SKIP() << "hard descriptor limit below 4096";
  for (const StartCase& c : startCases) {
    rlim_t soft = c.startSoft;
    // The string names this very test, so a rename has to change both.
    int status = testsupport::runFresh("SocketUtilTest.InitialisationAndWhatALaunchedChildGetsBack",
                                  c.mode, [soft]() {
                                    struct rlimit lim;
                                    // Reading first keeps the hard limit as it is when only the
                                    // soft one is replaced.
                                    getrlimit(RLIMIT_NOFILE, &lim);
                                    lim.rlim_cur = soft;
                                    setrlimit(RLIMIT_NOFILE, &lim);
                                  });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.mode;
  }
}

TEST(SocketUtilTest, CreatedDescriptorsAreCloseOnExec)
{
  int pair[2];
  createSocketPair(pair);
  EXPECT_TRUE(closeOnExec(pair[0]));
  EXPECT_TRUE(closeOnExec(pair[1]));
  // One byte sent through shows that the two descriptors really are connected.
  ASSERT_EQ(write(pair[0], "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pair[1], &c, 1), 1);
  EXPECT_EQ(c, 'x');

  int pipeFds[2];
  createPipe(pipeFds);
  EXPECT_TRUE(closeOnExec(pipeFds[0]));
  EXPECT_TRUE(closeOnExec(pipeFds[1]));
  ASSERT_EQ(write(pipeFds[1], "y", 1), 1);
  ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');

  int s = tryCreateSocket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(closeOnExec(s));
  EXPECT_EQ(tryCreateSocket(12345, SOCK_STREAM, 0), -1);
  EXPECT_EQ(errno, EAFNOSUPPORT);

  int copy = dupCloexec(pair[0]);
  EXPECT_TRUE(closeOnExec(copy));
  EXPECT_FALSE(getInheritable(copy));
  // A duplicate shares the open socket, so what is written to it arrives at the same peer.
  ASSERT_EQ(write(copy, "z", 1), 1);
  ASSERT_EQ(read(pair[1], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  // The lowest free number.
  close(copy);
  // Closing copy freed its number, and getting it back makes copy valid again for the clean-up
  // loop.
  EXPECT_EQ(dupCloexec(pair[0]), copy);

  for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1], s, copy})
    EXPECT_EQ(closeFd(fd), 0);
  try {
    dupCloexec(copy);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.error, EBADF);
    EXPECT_STREQ(e.text, "fcntl(F_DUPFD_CLOEXEC): Bad file descriptor (9)");
  }
}

TEST(SocketUtilTest, DupTo)
{
  int pair[2];
  createSocketPair(pair);
  int target = dupCloexec(pair[1]);
  // Made inheritable first, so that the close-on-exec flag found later must come from tryDupTo.
  ASSERT_TRUE(trySetInheritable(target, true, false));

  errno = 0;
  // Equal numbers are refused, as dup3 does; plain dup2 would report success.
  EXPECT_FALSE(tryDupTo(pair[0], pair[0]));
  EXPECT_EQ(errno, EINVAL);

  // The duplicate replaces what target held and is close-on-exec.
  EXPECT_TRUE(tryDupTo(pair[0], target));
  EXPECT_TRUE(closeOnExec(target));
  // target was a duplicate of pair[1]. Data now arriving at pair[1] shows that it became the other
  // end.
  ASSERT_EQ(write(target, "q", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pair[1], &c, 1), 1);
  EXPECT_EQ(c, 'q');

  close(pair[0]);
  errno = 0;
  EXPECT_FALSE(tryDupTo(pair[0], target));
  EXPECT_EQ(errno, EBADF);
  try {
    dupTo(pair[0], target);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_STREQ(e.text, "dup2: Bad file descriptor (9)");
  }
  close(pair[1]);
  close(target);
}

TEST(SocketUtilTest, InheritableAndBlockingFlags)
{
  int fds[2];
  createPipe(fds);
  EXPECT_FALSE(getInheritable(fds[0]));
  setInheritable(fds[0], true, false);
  EXPECT_TRUE(getInheritable(fds[0]));

  // The status flags are replaced, not merged.
  char name[] = "/tmp/socketutil-XXXXXX";
  // A regular file is used because O_APPEND has to be set and then seen to vanish.
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  // Unlinked at once; the open descriptor keeps the file usable and no name is left behind.
  unlink(name);
  ASSERT_EQ(fcntl(file, F_SETFL, O_APPEND), 0);
  setBlocking(file, false);
  int flags = fcntl(file, F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_FALSE(flags & O_APPEND);
  setBlocking(file, true);
  EXPECT_FALSE(fcntl(file, F_GETFL) & O_NONBLOCK);

  // Closed before the table runs, because its three calls need fds[0] to be a dead number.
  close(fds[0]);
  close(fds[1]);
  close(file);
  struct Case {
    const char* text;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"setInheritable: Bad file descriptor (9)", [&] { setInheritable(fds[0], false, true); }},
      {"getInheritable: Bad file descriptor (9)", [&] { getInheritable(fds[0]); }},
      {"setBlocking: Bad file descriptor (9)", [&] { setBlocking(fds[0], true); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const plat::SystemException& e) {
      EXPECT_STREQ(e.text, c.text);
      EXPECT_EQ(e.error, EBADF);
    }
  }
}

TEST(SocketUtilTest, AcceptConnection)
{
  int listener = tryCreateSocket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // An abstract address: nothing to remove afterwards.
  std::string name = "socketutil-test-" + std::to_string(getpid());
  // The zero byte left at the start of sun_path is what makes the address abstract.
  memcpy(addr.sun_path + 1, name.data(), name.size());
  // Counts exactly the zero byte and the name, since trailing zeros would become part of an
  // abstract name. With a three-digit process id the name has 19 characters, giving 2 + 1 + 19 =
  // 22 on Linux.
  socklen_t len = offsetof(struct sockaddr_un, sun_path) + 1 + name.size();
  ASSERT_EQ(bind(listener, (struct sockaddr*)&addr, len), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // Without this the accept below would wait forever.
  setBlocking(listener, false);

  // Nothing pending on a non-blocking listener.
  EXPECT_EQ(acceptConnection(listener), -1);

  int client = tryCreateSocket(AF_UNIX, SOCK_STREAM, 0);
  // Completes before anyone accepts because the listen queue has room, so one thread can play both
  // sides.
  ASSERT_EQ(connect(client, (struct sockaddr*)&addr, len), 0);
  int conn = acceptConnection(listener);
  ASSERT_GE(conn, 0);
  EXPECT_TRUE(closeOnExec(conn));
  ASSERT_EQ(write(client, "a", 1), 1);
  char c = 0;
  ASSERT_EQ(read(conn, &c, 1), 1);
  EXPECT_EQ(c, 'a');

  close(conn);
  close(client);
  close(listener);
  try {
    acceptConnection(listener);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_STREQ(e.text, "accept: Bad file descriptor (9)");
  }
}

TEST(SocketUtilTest, ReceiveBufferOnlyGrows)
{
  int pair[2];
  createSocketPair(pair);
  int before = 0;
  socklen_t len = sizeof(before);
  ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &before, &len), 0);

  // Opened before the first call, so that both log lines are caught.
  testsupport::LogCapture capture("SocketUtil:test:100");
  // Half the current size must leave the buffer alone, yet it still logs the size in force.
  setReceiveBufferSize(pair[0], before / 2);
  int after = 0;
  ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &after, &len), 0);
  EXPECT_EQ(after, before);

  setReceiveBufferSize(pair[0], before + 65536);
  int grown = 0;
  ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &grown, &len), 0);
  // The kernel caps the request at its maximum and reports double the
  // accepted value; it never shrinks here.
  EXPECT_GE(grown, before);

  char expect1[64], expect2[64];
  // The log shows the size read back from the kernel, not the one requested, in whole KiB: 212992
  // bytes would print as 208.
  snprintf(expect1, sizeof(expect1), "Using receive buffer size of %d KiB", before / 1024);
  snprintf(expect2, sizeof(expect2), "Using receive buffer size of %d KiB", grown / 1024);
  EXPECT_EQ(testsupport::testLogger().textsOf("SocketUtil"),
            (std::vector<std::string>{expect1, expect2}));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
