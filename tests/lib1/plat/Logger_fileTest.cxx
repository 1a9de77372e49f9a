/*
 * Checks the logger that writes to a file or to standard error. Setting the parameters only fixes
 * the file's path; the first line written then makes the directory, moves an existing file to
 * .bak, opens a new one and puts the banner on top. The fixture points the logger at a temporary
 * directory and takes its settings back afterwards, because logger and parameters are shared by
 * the whole process. Tests that replace descriptor 2 do so in a forked child, so that the test
 * program keeps its own standard error.
 */
#include "lib1/plat/Logger_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib1/os/unix/HostName.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Stderr.h"
#include "lib1/plat/Time.h"
#include "tests/support/TempDir.h"
#include "tests/support/InChild.h"
#include "tests/support/Files.h"

namespace {

namespace fs = std::filesystem;
using plat::Logger_file;
using testsupport::readFile;
using testsupport::splitLines;
using testsupport::writeFile;

std::string shortHost()
{
  char* buf = nullptr;
  // The name may lie in the memory returned through buf, so it is copied into the string before
  // that memory is freed.
  std::string host = os::shortHostName(&buf);
  delete[] buf;
  return host;
}

// Parameters are set at policy priority, so that they win over defaults,
// and removed again by the fixture.
void setParam(const char* name, const char* value)
{
  plat::Configuration::global().setParam(name, value, 0);
}

// Each test has a temporary directory of its own, but there is only one file destination. Without
// the cleanup in TearDown a later test would inherit an open file, a banner or a path into a
// directory that is gone.
class LogFileTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Logger_file::initFile("logtest");
    // The cast is there to reach path and file, which the tests look at directly.
    dest = dynamic_cast<Logger_file*>(plat::Logger::find("file"));
    ASSERT_NE(dest, nullptr);
  }

  void TearDown() override
  {
    // Switching off comes first: it closes the file and clears the path before the parameters
    // change under it.
    Logger_file::enableFileLogging(false);
    Logger_file::setBanner(nullptr);
    for (const char* name : {"LogDir", "LogFile", "CompactLog"})
      plat::Configuration::global().getParam(name)->unset(0, true);
  }

  // Points the file destination at dir/name.
  void useFile(const char* name)
  {
    // Both parameters are in place before logging is enabled, so the path is worked out from the
    // final pair. Nothing appears on disk until a line is written.
    setParam("LogDir", dir.c_str());
    setParam("LogFile", name);
    Logger_file::enableFileLogging(true);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  Logger_file* dest = nullptr;
  testsupport::TempDir tmp{"logfile"};
  // Must stay below tmp: members are initialised in the order of declaration, and this one copies
  // from tmp.
  std::string dir = tmp.path;
};

TEST_F(LogFileTest, PathFollowsLogDirAndLogFile)
{
  // Logging stays on during the loop, so each parameter change has to show in the path at once.
  Logger_file::enableFileLogging(true);
  setenv("LOGTEST_BASE", "/srv/logs", 1);
  // The two parts are joined by a single slash, unless LogFile is absolute once its variables are
  // expanded. "$LOGTEST_BASE.log" becomes /srv/logs.log, so LogDir is ignored there; the
  // variable's name ends at the dot.
  struct Case {
    const char* logDir;
    const char* logFile;
    const char* path;
  } cases[] = {
      {"/var/log", "x.log", "/var/log/x.log"},
      {"/var/log/", "x.log", "/var/log/x.log"},
      {"/var/log", "/tmp/y.log", "/tmp/y.log"},
      {"", "x.log", "/x.log"},
      {"relative", "x.log", "relative/x.log"},
      {"$LOGTEST_BASE/app", "$LOGTEST_BASE.log", "/srv/logs.log"},
      {"$LOGTEST_BASE/app", "run.log", "/srv/logs/app/run.log"},
  };
  for (const Case& c : cases) {
    // Between these two calls the path mixes the new directory with the previous file name. That
    // has no effect on disk, as no line is written here.
    setParam("LogDir", c.logDir);
    setParam("LogFile", c.logFile);
    EXPECT_STREQ(dest->path, c.path) << c.logDir << " " << c.logFile;
    EXPECT_EQ(dest->file.file, nullptr) << "opened before the first line";
  }
  unsetenv("LOGTEST_BASE");
}

TEST_F(LogFileTest, UnsetVariableIsRaisedToWhoeverChangedTheParameter)
{
  useFile("x.log");
  // A copy is needed, because a changed path may replace the text that the pointer leads to.
  std::string before = dest->path;
  plat::ConfigParameter* logFile = plat::Configuration::global().getParam("LogFile");
  unsetenv("LOGTEST_NOT_SET");
  try {
    // The error comes out of the setter itself, and the logger goes on with the path it had.
    logFile->setFromString("$LOGTEST_NOT_SET.log", 0);
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "unknown environment variable: LOGTEST_NOT_SET");
  }
  EXPECT_EQ(dest->path, before);
  // Switching file logging on expands the values again.
  Logger_file::enableFileLogging(false);
  // The parameter still holds the value with the unset variable, so enabling fails in the same
  // way.
  EXPECT_THROW(Logger_file::enableFileLogging(true), plat::Exception);
}

TEST_F(LogFileTest, RotationBannerAndPathChanges)
{
  // Both files exist beforehand, to show that the first write moves x.log over x.log.bak and that
  // just one earlier run is kept.
  writeFile(path("x.log"), "old run\n");
  writeFile(path("x.log.bak"), "older run\n");
  Logger_file::setBanner("The banner");
  useFile("x.log");
  dest->write(10, "Test", "first");
  dest->write(10, "Test", "second");
  EXPECT_EQ(readFile(path("x.log.bak")), "old run\n");
  std::vector<std::string> lines = splitLines(readFile(path("x.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "The banner");
  EXPECT_NE(lines[1].find(": Test: first"), std::string::npos);
  EXPECT_NE(lines[2].find(": Test: second"), std::string::npos);

  // The same value again changes nothing: the file stays open.
  setParam("LogFile", "x.log");
  dest->write(10, "Test", "third");
  // The banner and three lines. A reopened file would have only the banner and the third, with the
  // rest in the backup.
  EXPECT_EQ(splitLines(readFile(path("x.log"))).size(), 4u);
  EXPECT_EQ(readFile(path("x.log.bak")), "old run\n");

  // Another file: this one is closed, the next line opens the new one.
  setParam("LogFile", "y.log");
  EXPECT_EQ(dest->file.file, nullptr);
  dest->write(10, "Test", "in y");
  EXPECT_EQ(splitLines(readFile(path("y.log"))).size(), 2u);
  // Back again: the file is rotated once more.
  setParam("LogFile", "x.log");
  dest->write(10, "Test", "new x");
  // The backup now has the banner and the three lines of the first round, in place of "old run".
  EXPECT_EQ(splitLines(readFile(path("x.log.bak"))).size(), 4u);
  lines = splitLines(readFile(path("x.log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "The banner");

  // Off: closed, and lines are dropped.
  Logger_file::enableFileLogging(false);
  EXPECT_EQ(dest->path, nullptr);
  EXPECT_EQ(dest->file.file, nullptr);
  dest->write(10, "Test", "dropped");
  // Still only the banner and "new x".
  EXPECT_EQ(splitLines(readFile(path("x.log"))).size(), 2u);
}

TEST_F(LogFileTest, FullFormat)
{
  useFile("full.log");
  // The number in angle brackets is built as in syslog, eight times the facility plus the
  // severity: 11 is 1 * 8 + 3. The levels sit on both sides of each step, such as 5 with 12 and 6
  // with 13, so a limit moved by one would be noticed.
  struct Case {
    int level;
    int priority;
  } cases[] = {{-1, 11}, {0, 11},  {1, 12},  {5, 12},  {6, 13},
               {10, 13}, {11, 14}, {30, 14}, {31, 15}, {100, 15}};
  auto utcText = [](plat::Time t) {
    struct tm tm;
    char buf[64];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", plat::utcTimeOf(&tm, t));
    // Adding 1000 and cutting off the first digit keeps leading zeros: 7 ms gives "1007" and then
    // "007".
    return std::string(buf) + "." + std::to_string(1000 + (t / plat::ticksPerMs) % 1000).substr(1);
  };
  // The lines must carry a time between the two readings. Date and time have a fixed width with
  // the largest unit first, so comparing the texts compares the times.
  std::string before = utcText(plat::timeNow());
  for (const Case& c : cases)
    dest->write(c.level, "Full", ("level " + std::to_string(c.level)).c_str());
  std::string after = utcText(plat::timeNow());

  std::vector<std::string> lines = splitLines(readFile(path("full.log")));
  ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
  std::regex form(
      "<([0-9]+)> ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3})Z "
      "(\\S*) logtest\\[([0-9]+)\\]: Full: level (-?[0-9]+)");
  for (size_t i = 0; i < lines.size(); i++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
    EXPECT_EQ(std::stoi(m[1]), cases[i].priority) << lines[i];
    EXPECT_GE(m[2].str(), before);
    EXPECT_LE(m[2].str(), after);
    EXPECT_EQ(m[3].str(), shortHost());
    EXPECT_EQ(m[4].str(), std::to_string(getpid()));
    EXPECT_EQ(std::stoi(m[5]), cases[i].level);
  }
}

TEST_F(LogFileTest, CompactFormatInLocalTime)
{
  const char* oldTz = std::getenv("TZ");
  // The old value is copied, because a later setenv may invalidate the string that getenv
  // returned.
  std::string savedTz = oldTz ? oldTz : "";
  // Five and a half hours east of UTC, with no daylight saving.
  setenv("TZ", "XYZ-5:30", 1);
  // The offset in TZ is what must be added to local time to get UTC, hence the minus for a zone
  // east of it. tzSet has to follow every change of TZ, including the one that restores it, for
  // the new zone to take effect.
  plat::tzSet();
  auto localText = [](plat::Time t) {
    struct tm tm;
    char buf[64];
    // The 330 minutes are added by hand and the result is formatted as UTC, so the expected text
    // does not rest on the zone handling being tested.
    plat::Time shifted = t + (5 * 60 + 30) * 60 * plat::ticksPerSecond;
    strftime(buf, sizeof(buf), "%H:%M:%S", plat::utcTimeOf(&tm, shifted));
    return std::string(buf) + "." + std::to_string(1000 + (t / plat::ticksPerMs) % 1000).substr(1);
  };
  setParam("CompactLog", "1");
  useFile("compact.log");
  std::string before = localText(plat::timeNow());
  dest->write(0, "Compact", "short line");
  std::string after = localText(plat::timeNow());
  // The zone is put back before the first ASSERT, since a failing one leaves the function at once
  // and the other tests would run in the wrong zone.
  if (oldTz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  plat::tzSet();

  std::vector<std::string> lines = splitLines(readFile(path("compact.log")));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      lines[0], m, std::regex("([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}) Compact: short line")))
      << lines[0];
  EXPECT_GE(m[1].str(), before);
  EXPECT_LE(m[1].str(), after);
}

TEST_F(LogFileTest, SymbolicLinkAtThePathIsNotFollowed)
{
  writeFile(path("target"), "precious\n");
  ASSERT_EQ(symlink(path("target").c_str(), path("x.log").c_str()), 0);
  // A directory in the backup's place makes the rotation fail, so the link
  // stays where the log file is to be opened.
  ASSERT_TRUE(fs::create_directory(path("x.log.bak")));
  // With a file in it, the directory cannot be cleared away by a simple remove either.
  writeFile(path("x.log.bak/keep"), "");
  useFile("x.log");
  dest->write(0, "Test", "must not reach the target");
  // The open refuses the link and the line is lost; the caller is not told.
  EXPECT_EQ(dest->file.file, nullptr);
  EXPECT_EQ(readFile(path("target")), "precious\n");

  // Once the rotation can move the link aside, a fresh file is made.
  fs::remove_all(path("x.log.bak"));
  dest->write(0, "Test", "now written");
  // The rotation renamed the link and not the file behind it, so the backup is now the link and
  // the target keeps its text.
  EXPECT_TRUE(fs::is_symlink(path("x.log.bak")));
  EXPECT_FALSE(fs::is_symlink(path("x.log")));
  EXPECT_NE(readFile(path("x.log")).find("now written"), std::string::npos);
  EXPECT_EQ(readFile(path("target")), "precious\n");
}

TEST_F(LogFileTest, DirectoryIsCreatedPrivateOrTheLineDropped)
{
  setParam("LogDir", (dir + "/a/b").c_str());
  setParam("LogFile", "x.log");
  Logger_file::enableFileLogging(true);
  // This one line has to create two missing levels, a and then a/b.
  dest->write(0, "Test", "line");
  struct stat st;
  ASSERT_EQ(stat(path("a").c_str(), &st), 0);
  // The parent directory needs the private mode as much as the last one.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(readFile(path("a/b/x.log")).find("Test: line"), std::string::npos);

  // A regular file where the directory should be: nothing is written and
  // nothing reported; the next line tries again.
  writeFile(path("blocker"), "");
  // Logging is still on, so the change closes the previous log and the next line tries the new
  // directory.
  setParam("LogDir", (dir + "/blocker/sub").c_str());
  dest->write(0, "Test", "dropped");
  EXPECT_EQ(dest->file.file, nullptr);
  fs::remove(path("blocker"));
  dest->write(0, "Test", "kept");
  std::string text = readFile(path("blocker/sub/x.log"));
  // The refused line is gone for good; it is not kept until the file can be opened.
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("Test: kept"), std::string::npos);
}

TEST_F(LogFileTest, BannerIsWrappedAt79Columns)
{
  std::string banner;
  std::vector<std::string> words;
  for (int i = 0; i < 40; i++) {
    // Lengths run from 1 to 9 and start over, so that breaks fall at uneven places: word 10 is
    // "kk".
    words.push_back(std::string(static_cast<size_t>(1 + i % 9), static_cast<char>('a' + i % 26)));
    banner += (i ? " " : "") + words.back();
  }
  Logger_file::setBanner(banner.c_str());
  useFile("banner.log");
  dest->write(0, "Test", "after the banner");
  std::vector<std::string> lines = splitLines(readFile(path("banner.log")));
  // The 40 words make 190 letters with 39 spaces between them, 229 columns in all, so the banner
  // is sure to need more than one line.
  ASSERT_GE(lines.size(), 3u);
  std::string rejoined;
  // Stops before the last line, which is the log line and not part of the banner.
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    EXPECT_LE(lines[i].size(), 79u) << lines[i];
    // A line ends where the next word would have passed column 79.
    if (i + 2 < lines.size()) {
      std::string next = splitLines(readFile(path("banner.log")))[i + 1];
      EXPECT_GT(lines[i].size() + 1 + next.substr(0, next.find(' ')).size(), 79u);
    }
    // Each break stands for exactly one space, so joining the lines with spaces must give back the
    // whole banner.
    rejoined += (i ? " " : "") + lines[i];
  }
  EXPECT_EQ(rejoined, banner);
  EXPECT_NE(lines.back().find("Test: after the banner"), std::string::npos);
}

TEST_F(LogFileTest, ReopenedWhenTheFileIsMoved)
{
  Logger_file::setBanner("B");
  useFile("x.log");
  dest->write(0, "Test", "one");
  // The path still leads to the open file, so nothing happens and the next line is added to it.
  Logger_file::checkFileMoved();
  dest->write(0, "Test", "two");
  EXPECT_EQ(splitLines(readFile(path("x.log"))).size(), 3u);
  ASSERT_EQ(rename(path("x.log").c_str(), path("moved.log").c_str()), 0);
  // A rename does not affect an open file, so without this check "three" would still go to
  // moved.log. The check finds that the path no longer leads to the open file, and the next write
  // starts a new one with its own banner.
  Logger_file::checkFileMoved();
  dest->write(0, "Test", "three");
  EXPECT_EQ(splitLines(readFile(path("moved.log"))).size(), 3u);
  std::vector<std::string> lines = splitLines(readFile(path("x.log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "B");
}

// Runs fn in a child whose standard error goes to the file at path; true
// when the child exited normally.
bool withStderrIn(const std::string& file, void (*fn)())
{
  // Text still in the stdio buffers would be copied into the child and written a second time by
  // its flush.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0)
      _exit(3);
    fn();
    // _exit does not flush stdio, so the child does it here; leaving this way also skips the test
    // program's exit handlers.
    fflush(nullptr);
    _exit(0);
  }
  return testsupport::waitChild(pid) == 0;
}

TEST_F(LogFileTest, StandardErrorDestination)
{
  std::string out = path("stderr.txt");
  ASSERT_TRUE(withStderrIn(out, [] {
    Logger_file::initStderr("errtest");
    // The first name stays in force, as the errtest in the expected lines shows.
    Logger_file::initStderr("ignored");
    Logger_file::setBanner("Err banner");
    static plat::LogWriter writer("LfStderr");
    plat::Configuration::global().setParam("Log", "LfStderr:stderr:10", 0);
    writer.notice("via %s", "the writer");
    writer.info("too detailed");
    // Calling the logger directly goes past the writer's level: this line passes at 100, whereas
    // the info above it is stopped by the writer's limit of 10.
    plat::Logger::find("stderr")->write(100, "Direct", "debug line");
  }));
  std::vector<std::string> lines = splitLines(readFile(out));
  ASSERT_EQ(lines.size(), 3u) << readFile(out);
  EXPECT_EQ(lines[0], "Err banner");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("<13> \\S+Z \\S* errtest\\[[0-9]+\\]: LfStderr: via the writer")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("<15> \\S+Z \\S* errtest\\[[0-9]+\\]: Direct: debug line")))
      << lines[2];
}

TEST_F(LogFileTest, NewLogFileCanBecomeStandardError)
{
  // withStderrIn takes a plain function pointer, so the lambda cannot capture anything; the path
  // reaches it through this static.
  static std::string file;
  file = path("dup.log");
  std::string out = path("stderr.txt");
  ASSERT_TRUE(withStderrIn(out, [] {
    // Has to come before the first write, as that opens the file which then takes the place of
    // descriptor 2.
    Logger_file::setDupStderr(true);
    // LogFile is absolute here, so this value has no influence on the path.
    plat::Configuration::global().setParam("LogDir", "/", 0);
    plat::Configuration::global().setParam("LogFile", file.c_str(), 0);
    Logger_file::enableFileLogging(true);
    plat::Logger::find("file")->write(0, "Test", "opens the file");
    fprintf(stderr, "written to descriptor 2\n");
  }));
  // The fprintf came after the file was opened, so nothing may have reached the old standard
  // error.
  EXPECT_EQ(readFile(out), "");
  std::string text = readFile(file);
  EXPECT_NE(text.find("Test: opens the file"), std::string::npos);
  EXPECT_NE(text.find("written to descriptor 2"), std::string::npos);
}

TEST_F(LogFileTest, LinesThatAFullStandardErrorCannotTakeAreCountedAndToldWhenItFlows)
{
  // The child's standard error is a pipe that is already full. Two more channels keep the steps in
  // order: the child reports when its three refused lines are behind it, and the parent empties
  // the pipe before it lets the child go on.
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  testsupport::fillUntilFull(p[1]);
  int wrote[2];
  ASSERT_EQ(0, pipe2(wrote, O_CLOEXEC));
  testsupport::PipeSignal drained;
  pid_t child = testsupport::forkChild([&] {
    if (dup2(p[1], 2) != 2)
      return 3;
    // From here on a full standard error makes a line fail instead of holding up the writer.
    plat::stopWaitingOnStderr();
    Logger_file::initStderr("fulltest");
    static plat::LogWriter writer("LfFull");
    plat::Configuration::global().setParam("Log", "LfFull:stderr:0", 0);
    for (int i = 0; i < 3; i++)
      writer.error("refused newcomer %d", i);
    // The byte proves that none of the three calls got stuck. The child then waits for the parent
    // to make room; the separate exit codes tell the failures apart.
    if (write(wrote[1], "w", 1) != 1 || !drained.take())
      return 4;
    writer.error("after the drain");
    writer.error("and one more");
    return 0;
  });
  ASSERT_GT(child, 0);
  // The parent gives up its own write ends, as a read would otherwise not see the end of the data
  // after the child has gone.
  close(wrote[1]);
  close(p[1]);
  bool done = testsupport::readAvailable(wrote[0], "w") == "w";
  close(wrote[0]);
  if (!done) {
    // A child stuck in a write would not end by itself, and waiting for it would hang the test as
    // well.
    kill(child, SIGKILL);
    testsupport::waitChild(child);
    close(p[0]);
    FAIL() << "the child stopped in a write";
  }
  // Takes out the filling and so makes room. The child still holds the write end, so reading to
  // the end of the data would not return here.
  std::string before = testsupport::readAvailable(p[0]);
  EXPECT_EQ(std::string::npos, before.find("refused newcomer")) << "the pipe was full";
  drained.give();
  EXPECT_EQ(0, testsupport::waitChild(child));
  // The child has exited, so the pipe now has an end and everything left can be read.
  std::string after = testsupport::readAll(p[0]);
  close(p[0]);
  std::vector<std::string> lines = splitLines(after);
  // The count of 3 goes out ahead of the first line that fits again, and the second line does not
  // repeat it.
  ASSERT_EQ(3u, lines.size()) << after;
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex("<11> \\S+Z \\S* fulltest\\[[0-9]+\\]: stderr: "
                 "lines that standard error could not take: 3")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(".*: LfFull: after the drain"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(".*: LfFull: and one more"))) << lines[2];
}

}  // namespace
