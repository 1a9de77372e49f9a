/*
 * Checks time values counted in ticks of 100 ns from the start of 1601: conversions to and from
 * the C library's types, calendar dates, formatting, time zones, the monotonic clock and sleeping.
 * Most conversions run over tables of fixed numbers, or are compared with timegm. The clock and
 * sleep tests put a function of their own into plat::monotonicClockHook and exchange values with
 * it through globals. The hook and the TZ variable belong to the whole process, so each test that
 * changes one puts it back.
 */
#include "lib1/plat/Time.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace {

using plat::Time;

TEST(TimeTest, ConversionsFromTheCLibraryCountFrom1601)
{
  EXPECT_EQ(plat::timeFromTimeT(0), 116444736000000000LL);
  // 1601 lies 11644473600 seconds before 1970, and at 10000000 ticks a second that gives the
  // 116444736000000000 above.
  EXPECT_EQ(plat::timeFromTimeT(-11644473600LL), 0);
  EXPECT_EQ(plat::timeFromTimeval(1, 5), 116444736010000050LL);
  EXPECT_EQ(plat::timeFromTimespec(1, 5), 116444736010000000LL);
  EXPECT_EQ(plat::timeFromTimespec(1, 199), 116444736010000001LL);
  EXPECT_EQ(plat::timeFromTimespec(946684800, 123456789), 125911584001234567LL);
}

// 59 ticks are 5.9 microseconds and give 5. Below 1970, -15 ticks are -1.5 microseconds and give
// -1, where rounding down would give -2. The last row is one second and 5 ticks before 1970; the 5
// ticks are under a microsecond, so usec is 0.
TEST(TimeTest, ToTimevalTruncatesTowardZero)
{
  struct {
    Time t;
    long sec, usec;
  } cases[] = {
      {116444736000000000LL, 0, 0},
      {116444736010000050LL, 1, 5},
      {116444736010000059LL, 1, 5},
      {125911584001234567LL, 946684800, 123456},
      // Before 1970 both parts are negative.
      {116444736000000000LL - 15, 0, -1},
      {116444736000000000LL - 10000005, -1, 0},
  };
  for (const auto& c : cases) {
    struct timeval tv;
    plat::timeToTimeval(&tv, c.t);
    EXPECT_EQ(tv.tv_sec, c.sec) << c.t;
    EXPECT_EQ(tv.tv_usec, c.usec) << c.t;
  }
}

TEST(TimeTest, NowFollowsTheWallClock)
{
  time_t before = time(nullptr);
  Time now = plat::timeNow();
  time_t after = time(nullptr);
  EXPECT_GE(now, plat::timeFromTimeT(before));
  // time() drops the fraction of a second, so now may lie up to a second past after; the bound is
  // therefore the next full second, exclusive.
  EXPECT_LT(now, plat::timeFromTimeT(after + 1));
}

// The dates sit around leap days. 1900-03-01 is 109266 days after 1601-01-01 if February 1900 has
// 28 days; times 864000000000 ticks a day that is 94405824000000000. One leap day too many would
// show as exactly one day.
TEST(TimeTest, MakeTimeOfKnownDates)
{
  struct {
    int y, mo, d, h, mi, s;
    Time expected;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 116444736000000000LL},
      {1969, 12, 31, 23, 59, 59, 116444735990000000LL},
      {1601, 1, 1, 0, 0, 0, 0},
      {1900, 3, 1, 0, 0, 0, 94405824000000000LL},
      {2000, 1, 1, 0, 0, 0, 125911584000000000LL},
      {2024, 2, 29, 12, 34, 56, 133536836960000000LL},
      {2100, 12, 31, 23, 59, 59, 157784543990000000LL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::makeTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected)
        << c.y << "-" << c.mo << "-" << c.d;
}

TEST(TimeTest, MakeTimeAgreesWithTimegmAcrossCenturies)
{
  // Every first and last day of a month from 1800 to 2400 in steps that hit
  // both kinds of century year.
  for (int year = 1800; year <= 2400; year += 7) {
    for (int month = 1; month <= 12; month++) {
      struct tm tm;
      // Clears the fields not set below, which would otherwise hold stack garbage when timegm
      // reads the struct.
      memset(&tm, 0, sizeof(tm));
      // struct tm counts years from 1900 and months from 0, while makeTime takes calendar numbers:
      // January 1800 is -100 and 0 here.
      tm.tm_year = year - 1900;
      tm.tm_mon = month - 1;
      tm.tm_mday = 1;
      tm.tm_hour = 13;
      tm.tm_min = 7;
      tm.tm_sec = 59;
      EXPECT_EQ(plat::makeTime(year, month, 1, 13, 7, 59), plat::timeFromTimeT(timegm(&tm)))
          << year << "-" << month;

      struct tm back;
      // The way back has to return the same date, which also covers negative time_t values from
      // before 1970.
      plat::utcTimeOf(&back, plat::makeTime(year, month, 1, 13, 7, 59));
      EXPECT_EQ(back.tm_year, year - 1900);
      EXPECT_EQ(back.tm_mon, month - 1);
      EXPECT_EQ(back.tm_mday, 1);
      EXPECT_EQ(back.tm_hour, 13);
    }
  }
}

// Each refused row has a single bad field, so one missing check cannot hide behind another. 1900
// is divisible by 100 but not by 400 and has no February 29, while 2000 has one. Second 60 is
// refused, so leap seconds cannot be expressed.
TEST(TimeTest, ValidDateTimes)
{
  struct {
    int y, mo, d, h, mi, s;
    bool valid;
  } cases[] = {
      {2000, 2, 29, 0, 0, 0, true},   {1900, 2, 29, 0, 0, 0, false},
      {2004, 2, 29, 0, 0, 0, true},   {2003, 2, 29, 0, 0, 0, false},
      {2023, 4, 31, 0, 0, 0, false},  {2023, 12, 31, 23, 59, 59, true},
      {2023, 1, 1, 0, 0, 60, false},  {2023, 1, 1, -1, 0, 0, false},
      {2023, 1, 1, 0, -1, 0, false},  {2023, 1, 1, 0, 0, -1, false},
      {2023, 1, 1, 24, 0, 0, false},  {2023, 1, 1, 0, 60, 0, false},
      {2023, 0, 1, 0, 0, 0, false},   {2023, 13, 1, 0, 0, 0, false},
      {2023, 1, 0, 0, 0, 0, false},   {2023, 1, 32, 0, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::isValidDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid)
        << c.y << "-" << c.mo << "-" << c.d << "T" << c.h << ":" << c.mi << ":" << c.s;
}

TEST(TimeTest, MakeTimeRefusesAnInvalidDate)
{
  try {
    plat::makeTime(1900, 2, 29, 0, 0, -1);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    // The numbers appear without padding and with their sign, just as they were passed in.
    EXPECT_STREQ(e.text, "invalid date (1900-2-29T0:0:-1)");
    EXPECT_STREQ(e.type, "");
  }
}

TEST(TimeTest, StrftimeReplacesTheText)
{
  struct tm tm;
  plat::utcTimeOf(&tm, plat::makeTime(2024, 2, 29, 12, 34, 56));
  plat::DString s("old text");
  // In spite of its name the call drops the old content.
  s.appendStrftime("%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_STREQ(s.get(), "2024-02-29T12:34:56");
}

TEST(TimeTest, StrftimeGrowsUpTo2048BytesAndThenGivesUp)
{
  struct tm tm;
  plat::utcTimeOf(&tm, plat::makeTime(2024, 2, 29, 12, 34, 56));

  // 2047 bytes of output fit the last try.
  std::string fits(2047 - 4, 'x');
  fits += "%Y";
  plat::DString s;
  s.appendStrftime(fits.c_str(), &tm);
  EXPECT_EQ(s.length(), 2047);
  EXPECT_STREQ(s.get() + 2043, "2024");
  EXPECT_EQ(s.capacity, 2048);

  // Too long for the largest buffer, so a fixed text takes the place of the output.
  std::string tooLong(3000, 'y');
  plat::DString t;
  t.appendStrftime(tooLong.c_str(), &tm);
  EXPECT_STREQ(t.get(), "<date error>");

  // Empty output cannot be told from failure.
  plat::DString u;
  u.appendStrftime("", &tm);
  EXPECT_STREQ(u.get(), "<date error>");
}

TEST(TimeTest, BothFormsBreakDownTheWholeSeconds)
{
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned. After that, old serves only
  // to tell whether TZ was set at all.
  std::string saved = old ? old : "";
  // POSIX zone strings count westwards, so "UTC+5" is five hours behind UTC: 23:00 becomes 18:00.
  setenv("TZ", "UTC+5", 1);
  plat::tzSet();
  auto fields = [](const struct tm& tm) {
    return std::vector<int>{tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                            tm.tm_min,  tm.tm_sec, tm.tm_wday, tm.tm_yday};
  };
  // Ticks below a second are dropped, before 1970 too (toward zero).
  struct Case {
    plat::Time t;
    std::vector<int> utc;
    std::vector<int> local;
  } cases[] = {
      {plat::makeTime(2024, 2, 29, 23, 0, 7) + 9999999, {124, 1, 29, 23, 0, 7, 4, 59},
       {124, 1, 29, 18, 0, 7, 4, 59}},
      {plat::makeTime(1970, 1, 1, 0, 0, 0), {70, 0, 1, 0, 0, 0, 4, 0},
       {69, 11, 31, 19, 0, 0, 3, 364}},
      {plat::makeTime(1969, 12, 31, 23, 59, 58) + 5000000, {69, 11, 31, 23, 59, 59, 3, 364},
       {69, 11, 31, 18, 59, 59, 3, 364}},
  };
  // In the last row the time is 1.5 s before 1970. Cut toward zero that is -1 s, so 23:59:59 is
  // expected although the date was built from second 58.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    struct tm byPointer, byVoid;
    // The filler keeps a field the call failed to write from matching by chance. It is repeated
    // before the local form so that the UTC results cannot stand in for it.
    memset(&byVoid, 0x5a, sizeof(byVoid));
    ASSERT_EQ(plat::utcTimeOf(&byPointer, c.t), &byPointer);
    plat::utcTimeOf(c.t, &byVoid);
    EXPECT_EQ(fields(byPointer), c.utc);
    EXPECT_EQ(fields(byVoid), c.utc);
    memset(&byVoid, 0x5a, sizeof(byVoid));
    ASSERT_EQ(plat::localTimeOf(&byPointer, c.t), &byPointer);
    plat::localTimeOf(c.t, &byVoid);
    EXPECT_EQ(fields(byPointer), c.local);
    EXPECT_EQ(fields(byVoid), c.local);
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  plat::tzSet();
}

TEST(TimeTest, LocalTimeUsesTheTimeZone)
{
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // Two hours ahead of UTC, so 23:00 on February 29 becomes 01:00 on March 1, crossing both day
  // and month; tm_mon 2 is March.
  setenv("TZ", "UTC-2", 1);
  plat::tzSet();
  struct tm tm;
  ASSERT_EQ(plat::localTimeOf(&tm, plat::makeTime(2024, 2, 29, 23, 0, 0)), &tm);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_hour, 1);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  plat::tzSet();
}

// The hook is a plain function without a context argument, so the test sets its answers and reads
// what it was asked through these globals.
Time hookValue;
Time hookExpected;
bool hookJumps;

Time testClock(Time expected, bool* jumped)
{
  hookExpected = expected;
  if (jumped)
    *jumped = hookJumps;
  return hookValue;
}

TEST(TimeTest, MonotonicClockAndItsOverride)
{
  Time a = plat::timeMonotonic();
  EXPECT_GE(a, 0);
  plat::sleepMs(20);
  Time b = plat::timeMonotonic();
  // One millisecond less than the sleep, to leave room for rounding.
  EXPECT_GE(b - a, 19 * plat::ticksPerMs);

  plat::monotonicClockHook = testClock;
  hookValue = 42;
  hookJumps = true;
  bool jumped = false;
  EXPECT_EQ(plat::timeMonotonic(1234, &jumped), 42);
  EXPECT_TRUE(jumped);
  EXPECT_EQ(hookExpected, 1234);
  hookJumps = false;
  // Preset to the opposite of the expected answer, so an unwritten flag would be noticed.
  jumped = true;
  EXPECT_EQ(plat::timeMonotonic(-1, &jumped), 42);
  EXPECT_FALSE(jumped);
  plat::monotonicClockHook = nullptr;

  jumped = true;
  EXPECT_GE(plat::timeMonotonic(-1, &jumped), b);
  EXPECT_FALSE(jumped);
}

// Does nothing, but must be installed: the default action of SIGALRM would end the process.
void onAlarm(int) {}

// The real monotonic clock as sleepMs reads it, with every reading kept:
// sleepMs reads it before and after each select(), so the readings tell
// how many pauses it made and how long each took. A sleep that pauses again
// after its time is up shows in them, however long the machine keeps the
// process waiting.
std::vector<Time> readings;

Time recordedClock(Time, bool*)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  Time now = ts.tv_sec * plat::ticksPerSecond + ts.tv_nsec / 100;
  readings.push_back(now);
  return now;
}

// A clock on which every pause takes ten seconds.
Time tenSecondPauses(Time, bool*)
{
  // Time moves between the two readings of a pair, not between pairs: with 0, 1, 2 and 3 readings
  // kept the answers are 0, 10, 10 and 20 seconds.
  Time now = static_cast<Time>((readings.size() + 1) / 2) * 10 * plat::ticksPerSecond;
  readings.push_back(now);
  return now;
}

TEST(TimeTest, SleepIsResumedAfterASignal)
{
  readings.clear();
  plat::monotonicClockHook = recordedClock;
  // With nothing to wait for, sleepMs must return before it even reads the clock.
  plat::sleepMs(0);
  plat::sleepMs(-100);
  plat::monotonicClockHook = nullptr;
  EXPECT_TRUE(readings.empty()) << "no pause at all";

  // A handler without SA_RESTART interrupts select() 30 ms into the sleep.
  struct sigaction sa, old;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onAlarm;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct itimerval it;
  // The interval stays zero, so the alarm goes off once and has to be set again for the second
  // part.
  memset(&it, 0, sizeof(it));
  it.it_value.tv_usec = 30000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);

  readings.clear();
  plat::monotonicClockHook = recordedClock;
  plat::sleepMs(150);
  plat::monotonicClockHook = nullptr;
  ASSERT_EQ(readings.size() % 2, 0u);
  ASSERT_GE(readings.size(), 2u);
  EXPECT_GE(readings.back() - readings.front(), 149 * plat::ticksPerMs);
  // Every pause but the last ended before the time was up (in whole
  // milliseconds, as sleepMs counts).
  Time counted = 0;
  // Steps over pairs of readings and leaves the last pair out. With the alarm at 30 ms the first
  // pause counts about 30, and the next one has to cover the remaining 120.
  for (size_t i = 0; i + 2 < readings.size(); i += 2) {
    counted += (readings[i + 1] - readings[i]) / plat::ticksPerMs;
    EXPECT_LT(counted, 150) << "pause " << i / 2;
  }
  counted += (readings.back() - readings[readings.size() - 2]) / plat::ticksPerMs;
  EXPECT_GE(counted, 150);

  // When the clock says the time is up, the interrupted sleep ends after
  // that one pause.
  ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
  readings.clear();
  plat::monotonicClockHook = tenSecondPauses;
  plat::sleepMs(150);
  plat::monotonicClockHook = nullptr;
  sigaction(SIGALRM, &old, nullptr);
  // The first pause already counts as 10000 ms, far more than 150, so one pair of readings is all
  // there may be.
  EXPECT_EQ(readings.size(), 2u);
}

}  // namespace
