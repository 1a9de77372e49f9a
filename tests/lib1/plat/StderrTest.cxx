#include "lib1/plat/Stderr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/Deadline.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::PipeSignal;
using testsupport::readAvailable;

// A descriptor that the test holds as a caller holds a standard error it
// never reads (writeEnd), already full, and the end that would read it.
struct FullSink {
  const char* what;
  int writeEnd = -1;
  int readEnd = -1;

  ~FullSink()
  {
    if (writeEnd >= 0)
      close(writeEnd);
    if (readEnd >= 0)
      close(readEnd);
  }
};

void makeSink(FullSink& s)
{
  std::string what = s.what;
  if (what == "pipe") {
    int p[2];
    ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
    s.readEnd = p[0];
    s.writeEnd = p[1];
  } else if (what == "terminal") {
    s.readEnd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(s.readEnd, 0);
    ASSERT_EQ(0, grantpt(s.readEnd));
    ASSERT_EQ(0, unlockpt(s.readEnd));
    s.writeEnd = open(ptsname(s.readEnd), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(s.writeEnd, 0);
  } else {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    s.readEnd = sv[0];
    s.writeEnd = sv[1];
  }
  testsupport::fillUntilFull(s.writeEnd);
}

// Runs body in a child whose standard error is fd.
pid_t withStderr(int fd, const std::function<int()>& body)
{
  return testsupport::forkChild([fd, body] {
    if (dup2(fd, 2) != 2)
      return 3;
    return body();
  });
}

TEST(Stderr, AFullPipeTerminalOrSocketStopsNoWriterAndFlowsAgainWhenRead)
{
  for (const char* what : {"pipe", "terminal", "socket"}) {
    SCOPED_TRACE(what);
    FullSink sink{what};
    makeSink(sink);
    if (testing::Test::HasFatalFailure())
      return;
    int wrote[2];
    ASSERT_EQ(0, pipe2(wrote, O_CLOEXEC));
    PipeSignal drained;
    pid_t child = withStderr(sink.writeEnd, [&] {
      signal(SIGPIPE, SIG_DFL);
      plat::stopWaitingOnStderr();
      std::string line(100, 'l');
      line += '\n';
      int refused = 0;
      for (int i = 0; i < 200; i++) {
        if (plat::writeStderr(line.data(), line.size()) < 0 && errno == EAGAIN)
          refused++;
        plat::putStderrLine("a line on the way out");
        // The C library's writers and those of loaded modules.
        std::fprintf(stderr, "%s", line.c_str());
      }
      if (write(wrote[1], "w", 1) != 1 || !drained.take())
        return 4;
      // A terminal takes its buffered output back in steps.
      const char after[] = "after the drain\n";
      testsupport::Deadline deadline(testsupport::childSeconds);
      while (plat::writeStderr(after, sizeof(after) - 1) != sizeof(after) - 1) {
        if (deadline.passed())
          return 5;
        usleep(10000);
      }
      // A terminal frees room by itself as it moves what it holds toward
      // its reader: some lines may have fitted.
      return refused > 0 ? 0 : 6;
    });
    ASSERT_GT(child, 0);
    close(wrote[1]);
    // Before the end of the guard: a child stopped in a write never says so.
    bool done = readAvailable(wrote[0], "w") == "w";
    close(wrote[0]);
    if (!done) {
      kill(child, SIGKILL);
      testsupport::waitChild(child);
      ADD_FAILURE() << "the child stopped in a write";
      continue;
    }
    readAvailable(sink.readEnd);
    drained.give();
    EXPECT_NE(std::string::npos, readAvailable(sink.readEnd, "after the drain").find("after the drain"));
    EXPECT_EQ(0, testsupport::waitChild(child));
    // The caller's description still waits, as its other processes expect.
    EXPECT_EQ(0, fcntl(sink.writeEnd, F_GETFL) & O_NONBLOCK);
  }
}

TEST(Stderr, APipeWhoseReaderIsGoneNeitherStopsNorKillsTheProcess)
{
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  close(p[0]);
  pid_t child = withStderr(p[1], [] {
    signal(SIGPIPE, SIG_DFL);
    plat::stopWaitingOnStderr();
    if (plat::writeStderr("gone\n", 5) != -1 || errno != EPIPE)
      return 4;
    plat::putStderrLine("still gone");
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) ? 5 : 0;
  });
  close(p[1]);
  EXPECT_EQ(0, testsupport::waitChild(child));
}

TEST(Stderr, WhatTheCallerGaveKeepsItsMeaning)
{
  testsupport::TempDir tmp("stderr");

  // A file: written at the offset that the caller's processes share.
  std::string log = tmp.path + "/log";
  int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  pid_t child = withStderr(file, [] {
    plat::stopWaitingOnStderr();
    plat::putStderrLine("from the process");
    return 0;
  });
  EXPECT_EQ(0, testsupport::waitChild(child));
  ASSERT_EQ(12, write(file, "from caller\n", 12));
  close(file);
  EXPECT_EQ("from the process\nfrom caller\n", testsupport::readFile(log));

  // A FIFO that the caller opened only for reading is not written through
  // a reopen, however privileged the process.
  std::string fifo = tmp.path + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int readOnly = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  child = withStderr(readOnly, [] {
    plat::stopWaitingOnStderr();
    plat::putStderrLine("must not arrive");
    std::fprintf(stderr, "nor this\n");
    return 0;
  });
  EXPECT_EQ(0, testsupport::waitChild(child));
  EXPECT_EQ("", readAvailable(reader));
  close(readOnly);
  close(reader);
}

}  // namespace
