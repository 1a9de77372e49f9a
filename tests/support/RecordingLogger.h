// A log destination for tests: it keeps every line it is given, so that a
// test can look at what the log writers emitted.

#ifndef TESTS_SUPPORT_RECORDINGLOGGER_H
#define TESTS_SUPPORT_RECORDINGLOGGER_H

#include <string>
#include <vector>

#include "lib1/plat/Logger.h"

namespace testsupport {

struct LogLine {
  int level;
  std::string logName;
  std::string text;
};

class RecordingLogger : public plat::Logger {
public:
  explicit RecordingLogger(const char* name) : plat::Logger(name) {}
  void write(int level, const char* logName, const char* text) override;

  // The texts of the lines that came from the writer logName, in order.
  std::vector<std::string> textsOf(const char* logName) const;

  std::vector<LogLine> lines;
};

// The destination named "test", built on first use and kept for the life of
// the process, as destinations are.
RecordingLogger& testLogger();

// Sets Log to value at policy priority (so that it wins over anything a test
// program set before) and forgets the lines recorded so far; the destructor
// removes the value again, which re-applies what was active before.
class LogCapture {
public:
  explicit LogCapture(const char* value);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace testsupport

#endif
