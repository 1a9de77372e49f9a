#include "lib1/io/FdIo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "lib1/io/IoHandler.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/TimedOut.h"
#include "tests/lib1/io/support/SelectManager.h"
#include "tests/support/RecordingLogger.h"

namespace {

using testsupport::LogCapture;
using testsupport::testLogger;

bool isOpen(int fd)
{
  return fcntl(fd, F_GETFD) != -1;
}

// Records the events of a transport; optionally reads what is there or
// fails.
class Events : public io::IoHandler {
public:
  void readable(io::Io* io) override
  {
    calls.push_back("readable");
    if (failRead)
      throw plat::Exception("handler failed");
    while (io->in->check(false, 1)) {
      data.append(reinterpret_cast<const char*>(io->in->getPtr()),
                  io->in->getEnd() - io->in->getPtr());
      io->in->setPtr(io->in->getEnd());
    }
  }
  void writable(io::Io*) override { calls.push_back("writable"); }
  void closed(io::Io*) override { calls.push_back("closed"); }

  int count(const char* what) const
  {
    int n = 0;
    for (const std::string& c : calls)
      n += c == what;
    return n;
  }

  std::vector<std::string> calls;
  std::string data;
  bool failRead = false;
};

class FdIoTest : public ::testing::Test {
protected:
  void SetUp() override { createSocketPair(fds); }
  void TearDown() override
  {
    for (int fd : fds)
      if (isOpen(fd))
        close(fd);
  }

  int fds[2];
};

TEST_F(FdIoTest, BlockingModeNeedsNoManager)
{
  io::FdIo* io = new io::FdIo(fds[0]);
  EXPECT_EQ(io->fdIo(), io);
  EXPECT_EQ(io->getFd(), fds[0]);
  EXPECT_STREQ(io->description(), ("<fd" + std::to_string(fds[0]) + ">").c_str());
  EXPECT_STREQ(io->peerName(), "");
  // A socket stays blocking while no handler is set: a read without
  // time-out waits in read() itself.
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(io->fdIn()->blockingSocket);
  EXPECT_TRUE(io->fdOut()->blockingSocket);
  // Taking no handler away asks nobody.
  io->setHandler(nullptr, true);
  EXPECT_EQ(io::FdManager::current(), nullptr);

  std::thread peer([this] {
    usleep(50000);
    EXPECT_EQ(write(fds[1], "hello", 5), 5);
  });
  EXPECT_EQ(io->in->readU8(), 'h');
  peer.join();
  io->out->writeBytes("abc", 3);
  io->out->flush();
  char buf[3];
  ASSERT_EQ(read(fds[1], buf, 3), 3);

  io->setTimeout(100);
  io->in->skip(4);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(io->in->readU8(), plat::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

  // Without a manager the shutdown is immediate and closes an owned
  // descriptor.
  LogCapture capture("FdIo:test:100");
  io->shutdown(true, false);
  EXPECT_FALSE(isOpen(fds[0]));
  char expect[2][128];
  snprintf(expect[0], 128, "shutdown %p (fd=%d), flush true (tellHandler false)", (void*)io, fds[0]);
  snprintf(expect[1], 128, "immediate shutdown %p (fd=%d)", (void*)io, fds[0]);
  EXPECT_EQ(testLogger().textsOf("FdIo"), (std::vector<std::string>{expect[0], expect[1]}));
}

TEST_F(FdIoTest, OwnershipAndLateDescriptor)
{
  delete new io::FdIo(fds[0], false, false, -1, -1, false);
  EXPECT_TRUE(isOpen(fds[0]));
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);

  // A descriptor that is no socket is non-blocking from the start.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  delete new io::FdIo(pipeFds[0], false);
  EXPECT_TRUE(fcntl(pipeFds[0], F_GETFL) & O_NONBLOCK);
  close(pipeFds[0]);
  close(pipeFds[1]);

  io::FdIo later(-1);
  EXPECT_EQ(later.in, nullptr);
  EXPECT_EQ(later.out, nullptr);
  later.setFd(fds[0], true, 64, 64, true);
  ASSERT_NE(later.in, nullptr);
  EXPECT_DEATH(later.setFd(fds[1], true, -1, -1, true), "Assertion 'fd < 0' failed at lib1/io/FdIo:56");
}

TEST_F(FdIoTest, FatalMisuse)
{
  io::FdIo io(fds[0], false);
  Events events;
  EXPECT_DEATH(io.setHandler(&events, true), "Assertion 'fdMgr' failed at lib1/io/FdIo:72");
  EXPECT_DEATH(io.shutdown(false, true), "Assertion '!tellHandler' failed at lib1/io/FdIo:115");
}

TEST_F(FdIoTest, HandlerModeDeliversEventsAndShutsDownThroughTheManager)
{
  iotest::SelectManager mgr;
  Events events;
  io::FdIo* io = new io::FdIo(fds[0]);
  io->setHandler(&events, true);
  EXPECT_EQ(mgr.registered.size(), 1u);
  EXPECT_TRUE(io->fdIn()->nonBlocking);
  EXPECT_TRUE(io->fdOut()->noWait);
  // Handler mode never waits: the socket is non-blocking from now on.
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_FALSE(io->fdIn()->blockingSocket);
  EXPECT_FALSE(io->fdOut()->blockingSocket);
  // Not waiting for writability: the first pass says the transport is
  // writable.
  mgr.runOnce(0);
  EXPECT_EQ(events.calls, std::vector<std::string>{"writable"});

  ASSERT_EQ(write(fds[1], "ping", 4), 4);
  ASSERT_TRUE(mgr.runUntil([&] { return events.data == "ping"; }));

  // Output that the peer takes later goes out through the manager.
  io->out->writeBytes("pong", 4);
  io->out->flush();
  char buf[8] = {};
  ASSERT_EQ(read(fds[1], buf, sizeof(buf)), 4);
  EXPECT_STREQ(buf, "pong");

  // A shutdown that keeps the handler tells it `closed` once done, then the
  // transport is gone.
  io->shutdown(false, true);
  EXPECT_EQ(events.count("closed"), 0);
  ASSERT_TRUE(mgr.runUntil([&] { return events.count("closed") == 1; }));
  EXPECT_TRUE(mgr.registered.empty());
  EXPECT_FALSE(isOpen(fds[0]));
}

TEST_F(FdIoTest, AFlushingShutdownDeliversFirst)
{
  iotest::SelectManager mgr;
  Events events;
  io::FdIo* io = new io::FdIo(fds[0]);
  io->setHandler(&events, true);
  // More than the socket takes at once.
  std::string big(1 << 20, 'x');
  io->out->writeBytes(big.data(), static_cast<int>(big.size()));
  io->out->flush();
  io->shutdown(true, false);
  setBlocking(fds[1], false);
  std::string got;
  ASSERT_TRUE(mgr.runUntil([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof(buf))) > 0)
      got.append(buf, n);
    return n == 0;
  }));
  EXPECT_EQ(got.size(), big.size());
  // The handler was dropped: it hears nothing of the end.
  EXPECT_EQ(events.count("closed"), 0);
}

TEST_F(FdIoTest, AHandlerFailureClosesTheTransport)
{
  LogCapture capture("FdIo:test:30");
  iotest::SelectManager mgr;
  Events events;
  events.failRead = true;
  io::FdIo* io = new io::FdIo(fds[0]);
  io->setHandler(&events, true);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_TRUE(mgr.runUntil([&] { return events.count("closed") == 1; }));
  EXPECT_EQ(testLogger().textsOf("FdIo"), std::vector<std::string>{"Read error: handler failed"});
  EXPECT_FALSE(isOpen(fds[0]));
}

TEST_F(FdIoTest, BufferedInputIsOfferedAtOnce)
{
  iotest::SelectManager mgr;
  io::FdIo io(fds[0]);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  EXPECT_EQ(io.in->readU8(), 'a');
  Events events;
  io.setHandler(&events, false);
  EXPECT_EQ(mgr.pendingRead.size(), 0u);
  io.setHandler(nullptr, false);
  io.setHandler(&events, true);
  EXPECT_EQ(mgr.pendingRead.size(), 1u);
  io.setHandler(nullptr, false);
  // Back in blocking mode, its streams wait again.
  EXPECT_FALSE(io.fdIn()->nonBlocking);
  EXPECT_FALSE(io.fdOut()->noWait);
  EXPECT_TRUE(mgr.registered.empty());
}

TEST_F(FdIoTest, ManagerGoingAway)
{
  int other[2];
  createSocketPair(other);
  Events events;
  io::FdIo* open = new io::FdIo(fds[0]);
  io::FdIo* closing = new io::FdIo(other[0]);
  {
    iotest::SelectManager mgr;
    open->setHandler(&events, true);
    closing->setHandler(&events, true);
    closing->shutdown(false, true);
  }
  // The one shutting down finished with its handler told; the other stays
  // usable without a manager, its streams waiting again.
  EXPECT_EQ(events.count("closed"), 1);
  EXPECT_FALSE(isOpen(other[0]));
  close(other[1]);
  EXPECT_FALSE(open->fdIn()->nonBlocking);
  EXPECT_FALSE(open->fdOut()->noWait);
  std::thread peer([this] {
    usleep(50000);
    EXPECT_EQ(write(fds[1], "w", 1), 1);
  });
  EXPECT_EQ(open->in->readU8(), 'w');
  peer.join();
  open->shutdown(false, false);
  EXPECT_FALSE(isOpen(fds[0]));
}

TEST_F(FdIoTest, AnUnresponsivePeerTimesOutLazily)
{
  ASSERT_TRUE(plat::Configuration::global().setParam("LazyFlushTimeout", "1", 0));
  iotest::SelectManager mgr;
  Events events;
  io::FdIo* io = new io::FdIo(fds[0]);
  io->setHandler(&events, true);
  mgr.runOnce(0);

  // Fill the socket: the peer reads nothing.
  std::string chunk(65536, 'y');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 16; i++) {
    io->out->writeBytes(chunk.data(), static_cast<int>(chunk.size()));
    io->out->flush();
  }
  ASSERT_GT(io->out->bufferedBytes(), 0);
  // Draining some of it counts as progress and restarts the count.
  mgr.runOnce(0);
  char buf[65536];
  ASSERT_GT(read(fds[1], buf, sizeof(buf)), 0);
  ASSERT_TRUE(mgr.runUntil([&] { return io->fdIn()->shutDown; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_THROW(io->in->check(false, 1), plat::TimedOut);
  io->shutdown(false, false);
  mgr.runUntil([&] { return !isOpen(fds[0]); });
  plat::Configuration::global().getParam("LazyFlushTimeout")->unset(0, true);
}

}  // namespace
