/*
 * Runs a two-state protocol reader over an input stream whose bytes arrive in pieces. Each step
 * calls the current state's method; when that reports progress the input position is checkpointed,
 * otherwise the next step starts again from the last checkpoint.
 */
#include "lib1/rdr/StateMachine.h"

#include <gtest/gtest.h>

#include "tests/lib1/rdr/support/TestStreams.h"

namespace {

// A two-state reader of a U16 and then a U32.
struct Proto {
  explicit Proto(rdr::InStream* in) : in(in), sm(&Proto::readA) {}

  bool readA()
  {
    a = in->readU16();
    sm.setState(&Proto::readB);
    return true;
  }
  bool readB()
  {
    // Returning false leaves the state as it is, so the next step calls readB again.
    if (!in->check(false, 4))
      return false;
    b = in->readU32();
    // A null state marks the end; stepping again is fatal.
    sm.setState(nullptr);
    return true;
  }

  rdr::InStream* in;
  rdr::StateMachine<Proto> sm;
  unsigned a = 0, b = 0;
};

TEST(StateMachineTest, StepsCheckpointAfterProgressOnly)
{
  rdrtest::FeedInStream feed;
  Proto p(&feed);
  EXPECT_FALSE(p.sm.step(&p, &feed));  // blocked: nothing there
  // The third byte already belongs to the U32 and must survive the failed step: 00 here plus 00 00
  // 07 later gives 7.
  feed.feed(std::string("\x01\x02\x00", 3));
  EXPECT_TRUE(p.sm.step(&p, &feed));
  EXPECT_EQ(p.a, 0x0102u);
  EXPECT_EQ(p.sm.getState(), &Proto::readB);
  EXPECT_FALSE(p.sm.step(&p, &feed));  // said it needs more
  EXPECT_EQ(feed.pos(), 2);            // at the checkpoint after readA
  feed.feed(std::string("\x00\x00\x07", 3));
  EXPECT_TRUE(p.sm.step(&p, &feed));
  EXPECT_EQ(p.b, 7u);
  EXPECT_EQ(p.sm.getState(), nullptr);
}

TEST(StateMachineTest, RunningWithoutAStateIsFatal)
{
  rdrtest::FeedInStream feed;
  Proto p(&feed);
  p.sm.setState(nullptr);
  EXPECT_DEATH(p.sm.step(&p, &feed), "'stateFn' failed at lib1/rdr/StateMachine:77");
}

}  // namespace
