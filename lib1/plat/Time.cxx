/*
 * Converts between tick counts and the C library's time types, reads the wall and monotonic
 * clocks, and sleeps. Conversions scale to ticks and shift by unixEpoch; breaking an instant down
 * goes through timeToTimeval, while makeTime builds one by counting days from 1970. Without a
 * hook, monotonic readings are differences from a base taken once, so they compare with each other
 * but not with timeNow.
 */
#include "lib1/plat/Time.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>

#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"

namespace plat {

MonotonicClockFn monotonicClockHook = nullptr;

namespace {

const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(int year)
{
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
  return month == 2 && isLeapYear(year) ? 29 : monthDays[month - 1];
}

// The clock chosen by the first monotonic reading, and that reading.
struct MonotonicBias {
  MonotonicBias();

  clockid_t clock;
  struct timespec base;
};

MonotonicBias::MonotonicBias()
{
  // The coarse clock is much cheaper to read; it serves when it still
  // resolves milliseconds.
  struct timespec ts;
  // A resolution of exactly 1000000 ns still qualifies; a coarser one, say 4000000 ns, falls
  // through to the ordinary clock.
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &ts) == 0 && ts.tv_sec == 0 &&
      ts.tv_nsec <= 1000000 && clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
    clock = CLOCK_MONOTONIC_COARSE;
    base = ts;
    return;
  }
  static_assert(CLOCK_MONOTONIC == 1, "the assertion text names clock 1");
  clock = CLOCK_MONOTONIC;
  PLAT_ASSERT_AT(!clock_gettime(1, &ts), "lib1/plat/time", 313);
  base = ts;
}

}  // namespace

Time timeFromTimeT(int64_t seconds)
{
  return seconds * ticksPerSecond + unixEpoch;
}

Time timeFromTimeval(int64_t seconds, int64_t microseconds)
{
  return seconds * ticksPerSecond + microseconds * 10 + unixEpoch;
}

Time timeFromTimespec(int64_t seconds, int64_t nanoseconds)
{
  return seconds * ticksPerSecond + nanoseconds / 100 + unixEpoch;
}

void timeToTimeval(struct timeval* out, Time t)
{
  // An instant before 1970 gives negative parts: -15000000 ticks become -1 second and -500000
  // microseconds.
  Time sinceEpoch = t - unixEpoch;
  out->tv_sec = sinceEpoch / ticksPerSecond;
  out->tv_usec = (sinceEpoch % ticksPerSecond) / 10;
}

Time timeNow()
{
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return timeFromTimeval(tv.tv_sec, tv.tv_usec);
}

Time timeMonotonic(Time expected, bool* jumped)
{
  if (jumped)
    *jumped = false;
  MonotonicClockFn hook = monotonicClockHook;
  if (hook)
    return hook(expected, jumped);

  // Set up once, on the first call that finds no hook; later readings must use the clock the base
  // came from, or the difference would mean nothing.
  static const MonotonicBias bias;
  struct timespec ts;
  PLAT_ASSERT_AT(!clock_gettime(bias.clock, &ts), "lib1/plat/time", 325);
  int64_t seconds = ts.tv_sec - bias.base.tv_sec;
  int64_t nanoseconds = ts.tv_nsec - bias.base.tv_nsec;
  // Borrows a second when the base has the larger fraction: from 5.9 s to 7.2 s gives 2 s and
  // -700000000 ns, which becomes 1 s and 300000000 ns, or 13000000 ticks.
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    seconds--;
  }
  return seconds * ticksPerSecond + nanoseconds / 100;
}

struct tm* localTimeOf(struct tm* out, Time t)
{
  struct timeval tv;
  timeToTimeval(&tv, t);
  time_t seconds = tv.tv_sec;
  return localtime_r(&seconds, out);
}

struct tm* utcTimeOf(struct tm* out, Time t)
{
  struct timeval tv;
  timeToTimeval(&tv, t);
  time_t seconds = tv.tv_sec;
  return gmtime_r(&seconds, out);
}

void localTimeOf(Time t, struct tm* out)
{
  localTimeOf(out, t);
}

void utcTimeOf(Time t, struct tm* out)
{
  utcTimeOf(out, t);
}

// The format comes from the caller, as with strftime itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void DString::appendStrftime(const char* format, const struct tm* t)
{
  reserve(16);
  for (;;) {
    if (strftime(data, capacity, format, t) != 0)
      return;
    // strftime tells neither "too small" nor "empty" apart from failure:
    // retry with more room up to a limit.
    data[0] = '\0';
    if (capacity > 1024)
      break;
    reserve(capacity * 2);
  }
  append("<date error>");
}
#pragma GCC diagnostic pop

bool isValidDateTime(int year, int month, int day, int hour, int minute, int second)
{
  if (month < 1 || month > 12)
    return false;
  // The month has to be checked before this, because daysInMonth uses it as an index.
  if (day < 1 || day > daysInMonth(year, month))
    return false;
  // The casts turn a negative value into a huge one, so one comparison covers both bounds.
  return unsigned(hour) <= 23 && unsigned(minute) <= 59 && unsigned(second) <= 59;
}

Time makeTime(int year, int month, int day, int hour, int minute, int second)
{
  if (!isValidDateTime(year, month, day, hour, minute, second))
    throw Exception(1, "invalid date (%d-%d-%dT%d:%d:%d)", year, month, day, hour, minute,
                    second);
  int64_t days = 0;
  if (year >= 1970) {
    for (int y = 1970; y < year; y++)
      days += isLeapYear(y) ? 366 : 365;
  } else {
    for (int y = 1969; y >= year; y--)
      days -= isLeapYear(y) ? 366 : 365;
  }
  for (int m = 1; m < month; m++)
    days += daysInMonth(year, m);
  days += day - 1;
  // For 1969-12-31 23:59:59 the days are -365 + 334 + 30 = -1, and the time of day adds 86399
  // seconds, giving -1 second.
  int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
  return unixEpoch + seconds * ticksPerSecond;
}

void sleepMs(int ms)
{
  int remaining = ms;
  while (remaining > 0) {
    struct timeval tv;
    tv.tv_sec = remaining / 1000;
    tv.tv_usec = (remaining % 1000) * 1000;
    Time start = timeMonotonic();
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno != EINTR)
      throw SystemException("select", errno);
    // Rounds down to whole milliseconds: 2500 ms interrupted after 1200.7 ms counts as 1200 and
    // leaves 1300 for the next round.
    Time waited = (timeMonotonic() - start) / ticksPerMs;
    // A clock that went backwards must not lengthen the sleep, and the upper bound keeps the later
    // cast to int in range.
    if (waited < 0)
      waited = 0;
    else if (waited > INT_MAX)
      waited = INT_MAX;
    remaining = waited >= remaining ? 0 : remaining - int(waited);
  }
}

void tzSet()
{
  tzset();
}

}  // namespace plat
