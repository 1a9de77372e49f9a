// Fixtures of the localisation tests: the log destination of the writer
// "Localize" with a scoped Log setting for it, and fresh processes of the
// probe program (for what a process does only once, such as reading the
// environment's locale).

#ifndef TESTS_LIB1_LOC_SUPPORT_LOCTEST_H
#define TESTS_LIB1_LOC_SUPPORT_LOCTEST_H

#include <string>
#include <vector>

#include "tests/support/RecordingLogger.h"

namespace loctest {

// The destination "loctest", whose lines the localisation tests look at.
class Recorder : public testsupport::RecordingLogger {
public:
  Recorder() : testsupport::RecordingLogger("loctest") {}

  // The texts of the lines of the writer "Localize" at level 0.
  std::vector<std::string> errors() const;
  // The texts of all lines of the writer "Localize".
  std::vector<std::string> texts() const;
};

// The destination "loctest", kept for the life of the process.
Recorder& recorder();

// Routes the writer "Localize" to the recorder at the given level (policy
// priority, so that it wins) and forgets what was recorded; undone by the
// destructor.
class LogCapture : public testsupport::LogCapture {
public:
  explicit LogCapture(int level = 100);
};

// Runs the localisation probe program with the arguments and exactly the
// environment given ("NAME=value" each) and returns what it printed;
// "probe failed: ..." when it did not exit with status 0.
std::string runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env);

// Sets or (value null) removes an environment variable for the rest of the
// calling process; meant for children made by testsupport::inChild.
void setEnv(const char* name, const char* value);

}  // namespace loctest

#endif
