// Time: instants and durations as counts of 100-nanosecond ticks.
//
// Wall-clock instants count from 1601-01-01 00:00:00 UTC; monotonic readings
// count from the first monotonic reading of the process.

#ifndef LIB1_PLAT_TIME_H
#define LIB1_PLAT_TIME_H

#include <cstdint>
#include <ctime>

struct timeval;

namespace plat {

typedef int64_t Time;

const Time ticksPerMs = 10000;
const Time ticksPerSecond = 10000000;
// The Unix epoch, 1970-01-01 00:00:00 UTC.
const Time unixEpoch = 116444736000000000LL;

Time timeFromTimeT(int64_t seconds);
Time timeFromTimeval(int64_t seconds, int64_t microseconds);
Time timeFromTimespec(int64_t seconds, int64_t nanoseconds);
// Seconds and microseconds since 1970, both truncated toward zero.
void timeToTimeval(struct timeval* out, Time t);

// The wall clock.
Time timeNow();

// Replaces the monotonic clock while set (tests install one); it reports
// through `jumped` that the clock has jumped. `expected` is what the caller
// expects to read at most, or -1.
typedef Time (*MonotonicClockFn)(Time expected, bool* jumped);
extern MonotonicClockFn monotonicClockHook;

// The monotonic clock. `jumped` (may be null) is set to false unless the
// installed hook reports a jump.
Time timeMonotonic(Time expected = -1, bool* jumped = nullptr);

// Broken-down local and UTC time of the instant's whole seconds: the first
// forms return out (null when the C library cannot break the time down), the
// second forms fill out and return nothing.
struct tm* localTimeOf(struct tm* out, Time t);
struct tm* utcTimeOf(struct tm* out, Time t);
void localTimeOf(Time t, struct tm* out);
void utcTimeOf(Time t, struct tm* out);

// A valid calendar date and time of day (no leap second).
bool isValidDateTime(int year, int month, int day, int hour, int minute, int second);
// The UTC instant of a calendar date; an invalid one throws plat::Exception.
Time makeTime(int year, int month, int day, int hour, int minute, int second);

// Sleeps for `ms` milliseconds, resuming after interruptions; zero and
// negative values return at once.
void sleepMs(int ms);

void tzSet();

}  // namespace plat

#endif
