// Shared fixtures of the localisation tests: a log destination that keeps
// its lines, a scoped Log setting, real temporary directories and files, and
// running a piece of a test in a forked child (for what a process does only
// once, such as reading the environment's locale).

#ifndef TESTS_LIB1_LOC_SUPPORT_LOCTEST_H
#define TESTS_LIB1_LOC_SUPPORT_LOCTEST_H

#include <functional>
#include <string>
#include <vector>

#include "lib1/plat/Logger.h"

namespace loctest {

struct LogLine {
  int level;
  std::string logName;
  std::string text;
};

class Recorder : public plat::Logger {
public:
  Recorder() : plat::Logger("loctest") {}
  void write(int level, const char* logName, const char* text) override;

  // The texts of the lines of the writer "Localize" at level 0.
  std::vector<std::string> errors() const;
  // The texts of all lines of the writer "Localize".
  std::vector<std::string> texts() const;

  std::vector<LogLine> lines;
};

// The destination "loctest", kept for the life of the process.
Recorder& recorder();

// Routes the writer "Localize" to the recorder at the given level (policy
// priority, so that it wins) and forgets what was recorded; undone by the
// destructor.
class LogCapture {
public:
  explicit LogCapture(int level = 100);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

void writeFile(const std::string& path, const std::string& content);

// Runs fn in a forked child and returns what it returned; "child failed: ..."
// when the child did not end normally.
std::string inChild(const std::function<std::string()>& fn);

// Runs the localisation probe program with the arguments and exactly the
// environment given ("NAME=value" each) and returns what it printed;
// "probe failed: ..." when it did not exit with status 0.
std::string runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env);

// Sets or (value null) removes an environment variable for the rest of the
// calling process; meant for children made by inChild.
void setEnv(const char* name, const char* value);

}  // namespace loctest

#endif
