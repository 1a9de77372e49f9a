/*
 * Drives the line limiter on a hand-set clock, so a flood and an hour of quiet take no real time
 * and the counts come out exact.
 */
#include "libs/svr/LineLimit.h"

#include <gtest/gtest.h>

namespace {

plat::Time fakeNow = 0;

plat::Time fakeClock(plat::Time, bool* jumped)
{
  if (jumped)
    *jumped = false;
  return fakeNow;
}

struct FakeClock {
  FakeClock()
  {
    fakeNow = 1000 * plat::ticksPerSecond;
    plat::monotonicClockHook = fakeClock;
  }
  ~FakeClock() { plat::monotonicClockHook = nullptr; }
};

}  // namespace

TEST(LineLimitTest, AFloodGetsItsBurstThenALinePerPeriodThatCountsWhatWasHeldBack)
{
  FakeClock clock;
  svr::LineLimit limit(3, 1000);
  long held = -1;
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(limit.allow(&held)) << i;
    EXPECT_EQ(held, 0);
  }
  for (int i = 0; i < 1000; i++)
    EXPECT_FALSE(limit.allow(&held));

  fakeNow += 999 * plat::ticksPerMs;
  EXPECT_FALSE(limit.allow(&held));
  fakeNow += plat::ticksPerMs;
  EXPECT_TRUE(limit.allow(&held));
  // The flood's 1000 refusals plus the one at 999 ms, handed over with the line that ends them.
  EXPECT_EQ(held, 1001);
  EXPECT_FALSE(limit.allow(&held));

  // A quiet spell refills the burst, and no more than it.
  fakeNow += 3600 * plat::ticksPerSecond;
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(limit.allow(&held)) << i;
    // The line refused just before the quiet spell is reported once; after that the count is 0
    // again.
    EXPECT_EQ(held, i == 0 ? 1 : 0);
  }
  EXPECT_FALSE(limit.allow(&held));
}
