// The latest moment a test waits for something outside itself (a child
// process, its output, a file that another process makes), so that a test
// whose peer hangs fails with a message instead of running into the test
// driver's time limit.

#ifndef TESTS_SUPPORT_DEADLINE_H
#define TESTS_SUPPORT_DEADLINE_H

#include <chrono>
#include <thread>

namespace testsupport {

// How long a test waits for a child or its output, or for a whole run of
// the launcher: only a guard that ends a hung run with a message, several
// times what the slowest run needs on a machine loaded on every core, and
// well within the time limit that ctest gives a test.
constexpr int childSeconds = 300;

class Deadline {
public:
  explicit Deadline(int seconds)
      : end(std::chrono::steady_clock::now() + std::chrono::seconds(seconds))
  {
  }

  bool passed() const { return std::chrono::steady_clock::now() >= end; }
  // Milliseconds left, 0 once passed (a poll(2) time-out).
  int remainingMs() const
  {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

private:
  std::chrono::steady_clock::time_point end;
};

// Polls every pauseMs until done() holds: true then, false when the guard
// of `seconds` ran out first (done() is asked once more at the end).
template <class Done>
bool waitUntil(Done done, int pauseMs = 20, int seconds = childSeconds)
{
  Deadline deadline(seconds);
  while (!done()) {
    if (deadline.passed())
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return true;
}

}  // namespace testsupport

#endif
