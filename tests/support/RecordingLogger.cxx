/*
 * Collects log lines in one process-wide list, which LogCapture empties when it starts and leaves
 * readable after it ends.
 */
#include "tests/support/RecordingLogger.h"

#include <cstring>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"

namespace testsupport {

void RecordingLogger::write(int level, const char* logName, const char* text)
{
  lines.push_back(LogLine{level, logName, text});
}

std::vector<std::string> RecordingLogger::textsOf(const char* logName) const
{
  std::vector<std::string> result;
  for (const LogLine& l : lines) {
    if (l.logName == logName)
      result.push_back(l.text);
  }
  return result;
}

RecordingLogger& testLogger()
{
  static RecordingLogger logger("test");
  return logger;
}

LogCapture::LogCapture(const char* value)
{
  // Builds the destination before Log is set, so that a value naming it can find it.
  testLogger();
  plat::Configuration::global().setParam("Log", value, 0);
  // Cleared after setParam, so lines written while the value is applied are dropped too.
  testLogger().lines.clear();
}

LogCapture::~LogCapture()
{
  plat::Configuration::global().getParam("Log")->unset(0, true);
}

}  // namespace testsupport
