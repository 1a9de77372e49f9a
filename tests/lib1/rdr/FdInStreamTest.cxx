#include "lib1/rdr/FdInStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FdOutStream.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/OutStreamV4.h"
#include "lib1/plat/Time.h"
#include "lib1/rdr/TimedOut.h"
#include "tests/lib1/rdr/support/Fds.h"
#include "tests/support/InChild.h"

using rdrtest::nowMs;
using rdrtest::SocketPair;
using testsupport::forkChild;
using testsupport::waitChild;

namespace {

uint8_t patternByte(size_t i, int seed)
{
  return static_cast<uint8_t>((i * 17 + static_cast<size_t>(seed) * 101) % 253);
}

std::vector<uint8_t> pattern(size_t n, int seed)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = patternByte(i, seed);
  return v;
}

volatile sig_atomic_t signals = 0;

void countSignal(int)
{
  signals = signals + 1;
}

// SIGUSR1 interrupts system calls (no SA_RESTART) while installed.
class SignalCounter {
public:
  SignalCounter()
  {
    struct sigaction sa = {};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    signals = 0;
  }
  ~SignalCounter() { sigaction(SIGUSR1, &old, nullptr); }

private:
  struct sigaction old;
};

TEST(FdInStreamTest, PeerProcessExchangesLargeFramedBodies)
{
  signal(SIGPIPE, SIG_IGN);
  SocketPair sp;
  const std::vector<size_t> sizes = {1 << 20, 100000, 0, 32766, 3 << 20};
  pid_t pid = forkChild([&]() {
    sp.closeEnd(0);
    rdrtest::setNonBlocking(sp.fd[1]);
    rdr::FdOutStream os(sp.fd[1], testsupport::childSeconds * 1000);
    rdr::OutStreamV4 out(&os);
    for (size_t m = 0; m < sizes.size(); m++) {
      std::vector<uint8_t> body = pattern(sizes[m], static_cast<int>(m));
      out.startMsg();
      out.writeU32(static_cast<uint32_t>(sizes[m]));
      out.writeBytes(body.data(), static_cast<int>(body.size()));
      out.endMsg(true);
    }
    // Then read the parent's reply slowly, so that the parent's writer has
    // to buffer and wait.
    rdr::FdInStream is(sp.fd[1], testsupport::childSeconds * 1000, 4096);
    is.rewindable = false;
    rdr::InStreamV4 in(&is);
    in.startMsg(true);
    uint32_t n = in.readU32();
    for (uint32_t i = 0; i < n; i++) {
      if (in.readU8() != patternByte(i, 9))
        return 2;
      if (i % (1 << 20) == 0)
        usleep(20000);
    }
    in.endMsg();
    return 0;
  });
  sp.closeEnd(1);
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], testsupport::childSeconds * 1000);
  is.rewindable = false;  // the blocking stream of a suspended channel
  rdr::InStreamV4 in(&is);
  for (size_t m = 0; m < sizes.size(); m++) {
    ASSERT_TRUE(in.startMsg(true));
    uint32_t n = in.readU32();
    ASSERT_EQ(n, sizes[m]);
    std::vector<uint8_t> body(n);
    const uint8_t* p = in.readBytes(body.data(), static_cast<int>(n));
    EXPECT_TRUE(std::equal(p, p + n, pattern(n, static_cast<int>(m)).begin())) << m;
    EXPECT_TRUE(in.atEnd());
    in.endMsg();
  }
  rdr::FdOutStream os(sp.fd[0], testsupport::childSeconds * 1000, 1 << 20);
  rdr::OutStreamV4 out(&os);
  const uint32_t reply = 4 << 20;
  std::vector<uint8_t> body = pattern(reply, 9);
  out.startMsg();
  out.writeU32(reply);
  out.writeBytes(body.data(), static_cast<int>(reply));
  out.endMsg(true);
  EXPECT_EQ(os.bufferedBytes(), 0);
  EXPECT_EQ(waitChild(pid), 0);
  EXPECT_THROW(in.startMsg(true), rdr::EndOfStream);
}

// Three string8 fields and a U32, one frame per field, the last frame
// holding the integer.
std::string byteByByteWire()
{
  std::string wire;
  for (const char* field : {"abc", "defg", "hijkl"}) {
    std::string f = std::string(1, static_cast<char>(std::strlen(field))) + field;
    wire += std::string("\x00", 1) + static_cast<char>(f.size()) + f;
  }
  return wire + std::string("\x80\x04\x01\x02\x03\x04", 6);
}

pid_t writeByteByByte(int fd, const std::string& wire)
{
  return forkChild([fd, wire]() {
    for (char c : wire) {
      if (write(fd, &c, 1) != 1)
        return 1;
      usleep(1000);
    }
    return 0;
  });
}

void readByteByByteMessage(rdr::FramedInStream& in)
{
  char buf[256];
  for (const char* field : {"abc", "defg", "hijkl"}) {
    in.readString8Into(buf);
    EXPECT_STREQ(buf, field);
  }
  EXPECT_EQ(in.readU32(), 0x01020304u);
  in.endMsg();
}

TEST(FdInStreamTest, MessageArrivingByteByByteFromAPeer)
{
  // A non-rewindable blocking stream waits inside each refill; every frame
  // header and field straddles the peer's writes.
  SocketPair sp;
  pid_t pid = writeByteByByte(sp.fd[1], byteByByteWire());
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], testsupport::childSeconds * 1000);
  is.rewindable = false;
  rdr::InStreamV4 in(&is);
  ASSERT_TRUE(in.startMsg(true));
  readByteByByteMessage(in);
  EXPECT_EQ(waitChild(pid), 0);
}

TEST(FdInStreamTest, MessageArrivingByteByByteInNonBlockingMode)
{
  // The event-driven form: a read that runs out rewinds to the message start
  // and the reader tries again when the descriptor is readable. The bytes
  // are written here, one before each try, so that no scheduling can hand
  // the reader more than one at a time.
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], -1, -1, false, true);
  rdr::InStreamV4 in(&is);
  const std::string wire = byteByByteWire();
  size_t written = 0;
  int blocked = 0;
  for (;;) {
    ASSERT_LT(written, wire.size()) << "the message was not complete after its last byte";
    ASSERT_EQ(write(sp.fd[1], &wire[written], 1), 1);
    written++;
    try {
      if (in.startMsg(false)) {
        readByteByByteMessage(in);
        break;
      }
      blocked++;
    } catch (rdr::BlockException&) {
      EXPECT_EQ(in.pos(), 0);
      blocked++;
    }
  }
  EXPECT_EQ(written, wire.size());
  // Every byte but the last left the message unfinished.
  EXPECT_EQ(blocked, static_cast<int>(wire.size()) - 1);
}

TEST(FdInStreamTest, SilentSocketTimesOut)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], 500);
  long long t0 = nowMs();
  rdrtest::CountedClock clock;
  try {
    is.readU8();
    FAIL();
  } catch (plat::TimedOut& e) {
    EXPECT_STREQ(e.text, "Timed out");
    EXPECT_STREQ(e.type, "TimedOut");
  }
  EXPECT_GE(nowMs() - t0, 480);
  // One pause, which ended with the time-out: no second wait after it.
  EXPECT_EQ(clock.readings(), 2);
}

// A read that took all there was makes the next refill wait before it
// reads: data already there, a silent peer and the end of the stream must
// come out as they do when the refill reads first.
TEST(FdInStreamTest, AfterTakingAllThereWasTheNextRefillStillBehavesAlike)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], 300);
  ASSERT_EQ(write(sp.fd[1], "a", 1), 1);
  EXPECT_EQ(is.readU8(), 'a');
  ASSERT_EQ(write(sp.fd[1], "b", 1), 1);
  EXPECT_EQ(is.readU8(), 'b');
  long long t0 = nowMs();
  EXPECT_THROW(is.readU8(), plat::TimedOut);
  EXPECT_GE(nowMs() - t0, 280);
  ASSERT_EQ(write(sp.fd[1], "cd", 2), 2);
  EXPECT_EQ(is.readU16(), ('c' << 8) | 'd');
  sp.closeEnd(1);
  EXPECT_THROW(is.readU8(), rdr::EndOfStream);
}

// The monotonic clock as the stream's wait reads it: every reading is ten
// seconds after the one before, so that each wait that a signal cuts short
// has used ten seconds of the time-out, however the machine is loaded. A wait
// that never counts down ends the test after a hundred readings.
plat::Time fakeClock = 0;
int fakeReadings = 0;

plat::Time tenSecondSteps(plat::Time, bool*)
{
  if (++fakeReadings > 100)
    throw std::runtime_error("the time-out is not counted down");
  plat::Time now = fakeClock;
  fakeClock += 10 * plat::ticksPerSecond;
  return now;
}

TEST(FdInStreamTest, SignalHalfWayDoesNotRestartTheTimeOut)
{
  SignalCounter counter;
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  // A child interrupts the wait every 20 ms until told to stop.
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  pid_t parent = getpid();
  pid_t pid = forkChild([&]() {
    close(stop[1]);
    pollfd p = {stop[0], POLLIN, 0};
    while (poll(&p, 1, 20) == 0)
      kill(parent, SIGUSR1);
    return 0;
  });
  close(stop[0]);
  fakeClock = 0;
  fakeReadings = 0;
  plat::monotonicClockHook = tenSecondSteps;
  rdr::FdInStream is(sp.fd[0], 25000);
  EXPECT_THROW(is.readU8(), plat::TimedOut);
  plat::monotonicClockHook = nullptr;
  close(stop[1]);
  EXPECT_EQ(waitChild(pid), 0);
  // 25 s are used up by the third interrupted wait: 10, 10 and the last 5.
  EXPECT_GE(signals, 3);
}

// The real clock, read by the stream as its wait begins; the first reading
// tells the child (through a pipe) to send its signal.
int waitBegins = -1;

plat::Time tellWaitBegins(plat::Time, bool*)
{
  if (waitBegins >= 0) {
    (void)!write(waitBegins, "w", 1);
    close(waitBegins);
    waitBegins = -1;
  }
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * plat::ticksPerSecond + ts.tv_nsec / 100;
}

TEST(FdInStreamTest, WithoutTimeOutTheWaitOutlastsSignals)
{
  SignalCounter counter;
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  int begun[2];
  ASSERT_EQ(pipe2(begun, O_CLOEXEC), 0);
  pid_t parent = getpid();
  // The data comes only after the signal: the byte read proves that the
  // wait went on after it.
  pid_t pid = forkChild([&]() {
    close(begun[1]);
    char c;
    if (read(begun[0], &c, 1) != 1)
      return 2;
    usleep(50000);
    kill(parent, SIGUSR1);
    usleep(100000);
    return write(sp.fd[1], "!", 1) == 1 ? 0 : 1;
  });
  close(begun[0]);
  waitBegins = begun[1];
  plat::monotonicClockHook = tellWaitBegins;
  rdr::FdInStream is(sp.fd[0], -1);
  EXPECT_EQ(is.readU8(), '!');
  plat::monotonicClockHook = nullptr;
  if (waitBegins >= 0)
    close(waitBegins);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(waitChild(pid), 0);
}

// 1 when the process is blocked in read() on fd, as /proc shows it; 0 when
// it is not; -1 when /proc does not show it to this process.
int blockedInRead(pid_t pid, int fd)
{
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0)
    return -1;
  char text[256];
  ssize_t n = read(f, text, sizeof(text) - 1);
  close(f);
  if (n <= 0)
    return -1;
  text[n] = '\0';
  long nr = -1;
  unsigned long arg = 0;
  return sscanf(text, "%ld 0x%lx", &nr, &arg) == 2 && nr == SYS_read &&
         arg == static_cast<unsigned long>(fd);
}

TEST(FdInStreamTest, OnABlockingSocketTheReadItselfWaitsAndOutlastsSignals)
{
  SignalCounter counter;
  SocketPair sp;
  pid_t parent = getpid();
  int fd = sp.fd[0];
  // The child interrupts the read once the parent is blocked in it, then
  // sends the data: the byte read proves that the read went on after it.
  pid_t pid = forkChild([&]() {
    int blocked;
    while ((blocked = blockedInRead(parent, fd)) == 0)
      usleep(1000);
    if (blocked > 0) {
      kill(parent, SIGUSR1);
      usleep(50000);
    }
    if (write(sp.fd[1], "!", 1) != 1)
      return 1;
    return blocked > 0 ? 0 : 3;
  });
  rdr::FdInStream is(fd);
  is.blockingSocket = true;
  rdrtest::CountedClock clock;
  EXPECT_EQ(is.readU8(), '!');
  // No select() before or after the read.
  EXPECT_EQ(clock.readings(), 0);
  int status = waitChild(pid);
  if (status == 3)
    GTEST_SKIP() << "/proc does not show this process's system calls";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(signals, 1);
}

TEST(FdInStreamTest, OnABlockingSocketATimeOutStillHolds)
{
  // With a time-out the wait is select()'s, and the reads around it take
  // only what is there, whether the last read took all there was or not.
  SocketPair sp;
  rdr::FdInStream is(sp.fd[0], 300);
  is.blockingSocket = true;
  {
    rdrtest::CountedClock clock;
    long long t0 = nowMs();
    EXPECT_THROW(is.readU8(), plat::TimedOut);
    EXPECT_GE(nowMs() - t0, 280);
    EXPECT_EQ(clock.readings(), 2);
  }
  ASSERT_EQ(write(sp.fd[1], "ab", 2), 2);
  EXPECT_EQ(is.readU16(), ('a' << 8) | 'b');
  {
    rdrtest::CountedClock clock;
    EXPECT_THROW(is.readU8(), plat::TimedOut);
    EXPECT_EQ(clock.readings(), 2);
  }
  // The event-driven form reads without waiting too.
  rdr::FdInStream events(sp.fd[0], -1, -1, false, true);
  events.blockingSocket = true;
  EXPECT_FALSE(events.check(false, 1));
  sp.closeEnd(1);
  EXPECT_THROW(is.readU8(), rdr::EndOfStream);
}

TEST(FdInStreamTest, NonBlockingModeReportsNoDataThenEnd)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  rdr::FdInStream is(sp.fd[0], -1, -1, false, true);
  EXPECT_FALSE(is.check(false, 1));
  EXPECT_THROW(is.readU8(), rdr::BlockException);
  ASSERT_EQ(write(sp.fd[1], "ab", 2), 2);
  EXPECT_EQ(is.readU16(), ('a' << 8) | 'b');
  sp.closeEnd(1);
  try {
    is.readU8();
    FAIL();
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.text, "End of stream");
  }
}

TEST(FdInStreamTest, DescriptorAbove1023ReadsWhatIsThereButCannotWait)
{
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 1501)
    GTEST_SKIP() << "descriptor limit too low";
  struct rlimit raised = old;
  if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur < 1501)
    raised.rlim_cur = 1501;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  SocketPair sp;
  ASSERT_EQ(dup2(sp.fd[0], 1500), 1500);
  rdrtest::setNonBlocking(1500);
  ASSERT_EQ(write(sp.fd[1], "xy", 2), 2);
  {
    rdr::FdInStream is(1500, -1, -1, true);
    EXPECT_EQ(is.readU16(), ('x' << 8) | 'y');
    try {
      is.readU8();
      FAIL();
    } catch (plat::SystemException& e) {
      EXPECT_EQ(e.error, EMFILE);
      EXPECT_STREQ(e.text, "select: Too many open files (24)");
    }
  }
  EXPECT_EQ(fcntl(1500, F_GETFD), -1);  // closed with the stream
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST(FdInStreamTest, ShutDownStopsEveryRefill)
{
  SocketPair sp;
  rdrtest::setNonBlocking(sp.fd[0]);
  ASSERT_EQ(write(sp.fd[1], "abc", 3), 3);
  rdr::FdInStream is(sp.fd[0]);
  EXPECT_EQ(is.readU8(), 'a');
  is.shutDown = true;
  EXPECT_EQ(is.readU16(), ('b' << 8) | 'c');  // already buffered
  EXPECT_THROW(is.readU8(), plat::TimedOut);
}

TEST(FdInStreamTest, ReadFailureCarriesTheError)
{
  int dirFd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  rdr::FdInStream is(dirFd, -1, -1, true);
  try {
    is.readU8();
    FAIL();
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.error, EISDIR);
    EXPECT_STREQ(e.text, "read: Is a directory (21)");
    EXPECT_STREQ(e.type, "System");
  }
}

}  // namespace
