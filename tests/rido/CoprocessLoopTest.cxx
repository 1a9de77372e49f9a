// The coprocess's loop over a real socket pair: timers fire while no
// message comes, messages that arrived together are all served, and a
// message that has begun is read to its end.

#include "rido/CoprocessLoop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Time.h"
#include "lib1/plat/Timer.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"

namespace {

class Names : public io::MsgIpc::Reader {
public:
  explicit Names(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) { ch->registerReader("ping", this); }
  bool readMsg(const char* name, rdr::FramedInStream* in, io::MsgIpc*) override
  {
    seen.push_back(std::to_string(in->readU8()));
    return true;
  }
  std::vector<std::string> seen;
};

class Count : public plat::Timer::Callback {
public:
  bool timeout(plat::Timer*) override
  {
    fired++;
    return false;
  }
  int fired = 0;
};

struct Pair {
  Pair()
  {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    coprocess.reset(new io::MsgIpc(nullptr, "RootCoprocess", true));
    coprocess->accept(new io::FdIo(sv[1], true, false, -1, -1, true));
    peer.reset(new io::MsgIpc(nullptr, "core", true));
    peer->accept(new io::FdIo(sv[0], true, false, -1, -1, true));
    peerFd = sv[0];
  }
  void ping(int n, bool flush = true)
  {
    rdr::FramedOutStream* out = peer->startMessage("ping");
    out->writeU8(static_cast<uint8_t>(n));
    out->endMsg(flush);
  }
  std::unique_ptr<io::MsgIpc> coprocess;
  std::unique_ptr<io::MsgIpc> peer;
  int peerFd;
};

}  // namespace

TEST(CoprocessLoopTest, TimersFireWithoutAMessage)
{
  Pair p;
  CoprocessLoop loop(p.coprocess.get());
  Names names(p.coprocess.get());
  Count count;
  plat::Timer timer{0, 0, &count, nullptr};
  plat::Time begin = plat::timeMonotonic();
  timer.start(50);
  // The first step waits until the timer is due, the next fires it.
  loop.step();
  loop.step(0);
  EXPECT_EQ(count.fired, 1);
  EXPECT_GE(plat::timeMonotonic() - begin, 50 * plat::ticksPerMs);
  EXPECT_TRUE(names.seen.empty());
}

TEST(CoprocessLoopTest, ServesEveryMessageThatCameTogether)
{
  Pair p;
  CoprocessLoop loop(p.coprocess.get());
  Names names(p.coprocess.get());
  // Three messages in one write: after the first, the others wait in the
  // stream's buffer, where the descriptor no longer shows them.
  p.ping(1, false);
  p.ping(2, false);
  p.ping(3, true);
  for (int i = 0; i < 3; i++)
    loop.step(0);
  EXPECT_EQ(names.seen, (std::vector<std::string>{"1", "2", "3"}));
  loop.step(0);
  EXPECT_EQ(names.seen.size(), 3u);
}

TEST(CoprocessLoopTest, AMessageThatHasBegunIsReadToItsEnd)
{
  Pair p;
  CoprocessLoop loop(p.coprocess.get());
  Names names(p.coprocess.get());
  // The frame's header and name now, its last byte a little later.
  std::string first("\x80\x06\x04ping", 7);
  ASSERT_EQ(write(p.peerFd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::thread rest([&] {
    plat::sleepMs(50);
    EXPECT_EQ(write(p.peerFd, "\x07", 1), 1);
  });
  loop.step(1000);
  rest.join();
  EXPECT_EQ(names.seen, (std::vector<std::string>{"7"}));
}
