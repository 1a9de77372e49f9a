/*
 * Drives an output stream over one end of a socket pair and inspects the other end to see which
 * bytes were delivered and when. Filling the socket brings about the blocked state, draining the
 * far end releases it, and a recording callback keeps the reported events in order. The blocking
 * and time-out checks run once per descriptor mode; the rest cover shutdown, write errors and
 * destruction.
 */
#include "lib1/rdr/FdOutStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib1/rdr/TimedOut.h"
#include "tests/lib1/rdr/support/Fds.h"

using rdrtest::nowMs;
using rdrtest::SocketPair;

namespace {

struct Recorder : rdr::FdOutStream::Callback {
  void writeBlocked(rdr::FdOutStream*, bool blocked) override
  {
    events.push_back(blocked ? "blocked" : "ok");
  }
  void writeShut(rdr::FdOutStream*) override { events.push_back("shut"); }
  std::vector<std::string> events;
};

// Fills the socket until a delivery without waiting moves nothing.
void fill(rdr::FdOutStream& os)
{
  std::vector<uint8_t> chunk(65536, 'f');
  // The bound turns a stream that never reports a full socket into a test failure after 1000
  // chunks of 64 KiB instead of an endless loop.
  for (int i = 0; i < 1000; i++) {
    os.writeBytes(chunk.data(), static_cast<int>(chunk.size()));
    if (!os.flushBuffer(false))
      return;
  }
  FAIL() << "the socket never filled";
}

std::string drain(int fd)
{
  std::string got;
  char buf[65536];
  ssize_t n;
  // Both an empty socket (-1) and end of stream (0) stop the loop, so tests that care about the
  // difference call recv() once more themselves.
  while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
    got.append(buf, static_cast<size_t>(n));
  return got;
}

// A socket that its owner keeps blocking is written without waiting all
// the same: only select() waits, within the time-out.
const struct Mode {
  const char* name;
  bool blockingSocket;
} modes[] = {{"non-blocking descriptor", false}, {"blocking socket", true}};

TEST(FdOutStreamTest, FullSocketBlocksWithoutWaitingAndRecovers)
{
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    SocketPair sp;
    if (!m.blockingSocket)
      rdrtest::setNonBlocking(sp.fd[0]);
    Recorder rec;
    rdr::FdOutStream os(sp.fd[0], -1, 1 << 24);
    os.blockingSocket = m.blockingSocket;
    os.callback = &rec;
    fill(os);
    // Must be fatal: back() on an empty vector is undefined.
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.back(), "blocked");
    EXPECT_GT(os.bufferedBytes(), 0);
    drain(sp.fd[1]);
    EXPECT_TRUE(os.flushBuffer(false));
    EXPECT_EQ(rec.events.back(), "ok");
    EXPECT_EQ(os.bufferedBytes(), 0);
    // Full again: the destructor leaves what the socket does not take.
    fill(os);
  }
}

TEST(FdOutStreamTest, WaitingWriteTimesOut)
{
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    SocketPair sp;
    if (!m.blockingSocket)
      rdrtest::setNonBlocking(sp.fd[0]);
    rdr::FdOutStream os(sp.fd[0], 300, 1 << 24);
    os.blockingSocket = m.blockingSocket;
    fill(os);
    long long t0 = nowMs();
    rdrtest::CountedClock clock;
    EXPECT_THROW(os.flush(), plat::TimedOut);
    // Leaves 20 ms of slack below the stream's 300 ms time-out.
    EXPECT_GE(nowMs() - t0, 280);
    // One pause, which ended with the time-out: no second wait after it.
    EXPECT_EQ(clock.readings(), 2);
  }
}

TEST(FdOutStreamTest, ShutdownWaitsForTheBufferToDrain)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  Recorder rec;
  rdr::FdOutStream os(sp.fd[0]);
  os.callback = &rec;
  os.writeBytes("0123456789", 10);
  EXPECT_TRUE(os.shutdownWrite());
  EXPECT_EQ(rec.events, std::vector<std::string>{"shut"});
  EXPECT_EQ(write(sp.fd[0], "+", 1), 1);  // still open for writing
  // The "+" went straight to the descriptor and arrives alone, which shows that the ten digits
  // were still in the stream's buffer.
  EXPECT_EQ(drain(sp.fd[1]), "+");
  os.flush();
  EXPECT_TRUE(os.shutdownWrite());
  EXPECT_EQ(drain(sp.fd[1]), "0123456789");
  char c;
  EXPECT_EQ(recv(sp.fd[1], &c, 1, MSG_DONTWAIT), 0);  // end of stream
}

TEST(FdOutStreamTest, WriteFailureCarriesTheError)
{
  // Without this, writing to a socket whose peer is closed would kill the process before EPIPE
  // could be returned.
  signal(SIGPIPE, SIG_IGN);
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  sp.closeEnd(1);
  rdr::FdOutStream os(sp.fd[0]);
  os.writeBytes("lost", 4);
  try {
    os.flush();
    FAIL();
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, EPIPE);
    EXPECT_STREQ(e.text, "write: Broken pipe (32)");
  }
  EXPECT_EQ(os.bufferedBytes(), 4);
  try {
    rdr::FdOutStream bad(-1);
    bad.shutdownWrite();
    FAIL();
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.text).rfind("shutdown(SHUT_WR): ", 0), 0u) << e.text;
  }
}

TEST(FdOutStreamTest, DestructorDeliversWithoutWaitingAndCloses)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  int fd = sp.fd[0];
  // The stream is now to close the descriptor, so the pair gives up its number; the local copy
  // serves the check after the block.
  sp.fd[0] = -1;
  {
    // Declared before the stream and so destroyed after it, which keeps the callback pointer valid
    // while the destructor runs.
    Recorder rec;
    rdr::FdOutStream os(fd, -1, -1, true);
    os.callback = &rec;
    os.writeBytes("last words", 10);
  }
  EXPECT_EQ(drain(sp.fd[1]), "last words");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  char c;
  EXPECT_EQ(recv(sp.fd[1], &c, 1, MSG_DONTWAIT), 0);
}

}  // namespace
