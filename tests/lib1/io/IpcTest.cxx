/*
 * Takes io::Ipc through its states: without a transport, holding one while suspended, resumed,
 * released, and shut down after its owner throws. The channel sits on one end of a socket pair
 * while the test writes to the other, and SelectManager passes on the readiness events. The
 * manager is declared before the channel in each test that uses it, so it is destroyed after the
 * channel.
 */
#include "lib1/io/Ipc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "lib1/io/FdIo.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "tests/lib1/io/support/SelectManager.h"
#include "tests/support/RecordingLogger.h"

namespace {

using testsupport::LogCapture;
using testsupport::testLogger;

class Owner : public io::Ipc::Callback {
public:
  void readable(io::Ipc* ipc) override
  {
    readableCalls++;
    // Throws before touching the input, so the byte stays in the socket; the reset that the
    // failure test expects depends on this.
    if (fail)
      throw plat::Exception("owner failed");
    // Asks without waiting, and discards whatever is buffered until nothing more is there.
    while (ipc->in->check(false, 1))
      ipc->in->setPtr(ipc->in->getEnd());
  }
  void closed(io::Ipc*) override { closedCalls++; }

  int readableCalls = 0;
  int closedCalls = 0;
  bool fail = false;
};

TEST(IpcTest, DetachedChannelDiscardsOutput)
{
  Owner owner;
  io::Ipc ipc("idle", &owner, true);
  EXPECT_EQ(ipc.io, nullptr);
  EXPECT_EQ(ipc.in, nullptr);
  // Output exists even without a transport, so a caller can write without testing for one; input
  // does not.
  ipc.out->writeBytes("lost", 4);
  ipc.out->flush();
  ipc.close();
  EXPECT_EQ(ipc.release(), nullptr);
}

TEST(IpcTest, SuspendedChannelLeavesReadingToItsOwner)
{
  iotest::SelectManager mgr;
  int fds[2];
  createSocketPair(fds);
  Owner owner;
  io::Ipc ipc("suspended", &owner, true);
  io::FdIo* io = new io::FdIo(fds[0]);
  ipc.accept(io);
  EXPECT_EQ(ipc.in, io->in);
  EXPECT_EQ(ipc.out, io->out);
  EXPECT_FALSE(ipc.in->rewindable);
  EXPECT_TRUE(mgr.registered.empty());
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // With no handler registered, the waiting byte is not reported to the owner.
  mgr.runOnce(20);
  EXPECT_EQ(owner.readableCalls, 0);

  // Resumed: the channel becomes the transport's handler and its input
  // rewinds to checkpoints.
  ipc.setSuspended(false);
  EXPECT_TRUE(ipc.in->rewindable);
  EXPECT_EQ(mgr.registered.size(), 1u);
  // The byte written during the suspension is not lost: it is delivered now.
  ASSERT_TRUE(mgr.runUntil([&] { return owner.readableCalls > 0; }));

  EXPECT_DEATH(ipc.accept(io), "Assertion '!io' failed at lib1/io/Ipc:29");

  // Released, the transport is the caller's again.
  EXPECT_EQ(ipc.release(), io);
  EXPECT_EQ(ipc.io, nullptr);
  EXPECT_TRUE(mgr.registered.empty());
  // The released transport is no longer the channel's to shut down, so the test does it.
  io->shutdown(false, false);
  mgr.runOnce(0);
  close(fds[1]);
}

TEST(IpcTest, AnOwnerFailureShutsTheTransportDown)
{
  LogCapture capture("Ipc:test:100");
  iotest::SelectManager mgr;
  int fds[2];
  createSocketPair(fds);
  Owner owner;
  owner.fail = true;
  io::Ipc ipc("failing", &owner, false);
  ipc.accept(new io::FdIo(fds[0]));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // Waits for closed(), which follows the failed readable() call; the count checked next shows
  // that the owner was not asked to read again.
  ASSERT_TRUE(mgr.runUntil([&] { return owner.closedCalls == 1; }));
  EXPECT_EQ(owner.readableCalls, 1);
  EXPECT_EQ(ipc.io, nullptr);
  EXPECT_EQ(testLogger().textsOf("Ipc"), std::vector<std::string>{"failing: owner failed"});
  EXPECT_EQ(testLogger().lines.back().level, 100);
  // The descriptor is closed: with the byte still unread there, the peer
  // sees a reset.
  char c;
  EXPECT_EQ(read(fds[1], &c, 1), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(fds[1]);
}

}  // namespace
