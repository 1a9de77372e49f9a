// Runs one test in a fresh copy of the test program, for behaviour that
// depends on process-wide state that an earlier test may already have set
// (one-time initialisation, a generator's seed, the dynamic loader's search
// path, signal dispositions): the test gives the same result alone, beside
// others and in the whole program.

#ifndef TESTS_SUPPORT_FRESHPROCESS_H
#define TESTS_SUPPORT_FRESHPROCESS_H

#include <functional>

namespace testsupport {

// The mode a fresh copy was started with, or null in the ordinary run.
const char* freshMode();

// Starts this program with only `testName` selected and the mode in the
// environment, after running `beforeExec` in the forked child (which may
// only make async-signal-safe calls); returns the wait status.
int runFresh(const char* testName, const char* mode,
             const std::function<void()>& beforeExec = std::function<void()>());

}  // namespace testsupport

#endif
