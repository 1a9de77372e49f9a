/*
 * Implements the two log destinations and the manager that derives the log file's path from LogDir
 * and LogFile. A parameter change only sets the path and closes the old stream; the next write
 * opens the new file, moving any earlier one aside. Each write holds the shared mutex while it
 * opens, formats and outputs. Standard error takes a separate route that counts the lines it could
 * not deliver.
 */
#include "lib1/plat/Logger_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib1/os/unix/HostName.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/File.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/Path.h"
#include "lib1/plat/PlatMessages.h"
#include "lib1/plat/Stderr.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/plat/Time.h"

namespace plat {

namespace {

platMessages platTexts;

BoolParameter compactLog("CompactLog",
                         "Whether to produce more compact logging lines for readability.  "
                         "Also produces times in local timezone instead of UTC",
                         false, true);
StringParameter logDir("LogDir", DescKey("plat_param_logdir"), "");
StringParameter logFile("LogFile", DescKey("plat_param_logfile"), "");

// Serialises every write of both destinations. Made on first use and never
// destroyed, so that lines logged from other static destructors are safe.
pthread_mutex_t* writeMutex()
{
  static pthread_mutex_t m;
  static bool ready = (pthread_mutex_init(&m, recursiveMutexAttr()), true);
  (void)ready;
  return &m;
}

// Makes the mutex during static initialisation instead of leaving it to the first logged line.
[[maybe_unused]] pthread_mutex_t* const writeMutexMade = writeMutex();

class WriteLock {
public:
  WriteLock() { pthread_mutex_lock(writeMutex()); }
  ~WriteLock() { pthread_mutex_unlock(writeMutex()); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
};

// Shared by both destinations; while the text is null no banner is written.
String& banner()
{
  static String text;
  return text;
}

bool dupStderr = false;

// Points the "file" destination at the path that LogDir and LogFile name.
class FileLoggerMgr : public ParameterChangedCallback {
public:
  explicit FileLoggerMgr(Logger_file* l) : logger(l), enabled(false) {}

  // LogDir "/var/log" or "/var/log/" with LogFile "a.log" both give "/var/log/a.log"; an absolute
  // LogFile ignores LogDir.
  void parameterChanged(ConfigParameter*, int) override
  {
    if (!enabled)
      return;
    DString name(logFile.getValue(), nullptr, true);
    DString dir(logDir.getValue(), nullptr, true);
    String p;
    if (pathIsAbsolute(name.get()))
      p = name.get();
    else if (*dir.get() && strEndsWith(dir.get(), "/"))
      p.adopt(DString("%s%s", dir.get(), name.get()).takeBuf());
    else
      p.adopt(DString("%s%c%s", dir.get(), '/', name.get()).takeBuf());
    logger->setPath(p.get());
  }

  Logger_file* logger;
  bool enabled;
};

FileLoggerMgr* fileMgr = nullptr;

int priorityOf(int level)
{
  // Each comparison that holds adds one: level 0 gives 11, 10 gives 13, 30 gives 14 and 100 gives
  // 15.
  return 11 + (level > 0) + (level > 5) + (level > 10) + (level > 30);
}

}  // namespace

Logger_file::Logger_file(const char* name_, const char* ident_, FILE* stream)
    : Logger(name_),
      path(nullptr),
      ident(strDup(ident_)),
      file(nullptr, false),
      bannerWritten(false),
      droppedLines(0),
      midLine(false)
{
  file.logCloseErrors = false;
  setFile(stream);
}

Logger_file::~Logger_file()
{
  file.reset(nullptr, false);
  delete[] path;
  delete[] ident;
}

void Logger_file::setFile(FILE* stream)
{
  file.reset(stream, false);
  delete[] path;
  path = nullptr;
  bannerWritten = false;
}

void Logger_file::setPath(const char* newPath)
{
  // An unchanged path must keep its stream: closing it would make the next line rename the current
  // log to ".bak" and start an empty one.
  if (newPath == path || (newPath && path && std::strcmp(newPath, path) == 0))
    return;
  file.reset(nullptr, false);
  delete[] path;
  path = strDup(newPath);
  bannerWritten = false;
}

bool Logger_file::openFile()
{
  if (!path || !*path)
    return false;
  String dir;
  pathDirName(dir, path);
  try {
    mkDirRecursive(dir.get(), true, false);
  } catch (Exception&) {
    return false;
  }
  // The rename comes before the open because O_TRUNC would otherwise erase the previous log. Its
  // result is not checked, as there may be no earlier file.
  DString backup("%s.bak", path);
  tryFileRename(path, backup.get());

  // The file is opened as root in the coprocess, in a directory that a
  // parameter names: a symbolic link put in its place must not redirect the
  // writes, so it makes the open fail like any other failed open.
  int fd = tryFileOpenFd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0664);
  if (fd >= 0) {
    FILE* f = fdopen(fd, "w");
    // From here the FilePtr owns the stream and its descriptor; when fdopen fails the descriptor
    // still belongs to this method and is closed here.
    if (f)
      file.reset(f, true);
    else
      close(fd);
  }
  if (file.file && dupStderr)
    dup2(fileno(file.file), 2);
  return file.file != nullptr;
}

// Compares device and inode of the open stream with those of whatever the path names now. A path
// that names nothing counts as moved too, as after an outside tool has renamed the log.
void Logger_file::reopenIfMoved()
{
  if (!path || !file.file)
    return;
  struct stat opened;
  if (fstat(fileno(file.file), &opened) != 0)
    return;
  struct stat named;
  if (stat(path, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    return;
  // If the open that follows fails, file stays empty and the next write tries again.
  file.reset(nullptr, false);
  openFile();
  bannerWritten = false;
}

void Logger_file::write(int level, const char* logName, const char* text)
{
  WriteLock lock;
  // A failed open drops only this line; each later line makes a new attempt.
  if (!file.file && !openFile())
    return;
  FILE* f = file.file;

  DString wrapped;
  const String& bannerText = banner();
  bool withBanner = bannerText.get() && !bannerWritten;
  if (withBanner) {
    wrapped.append(bannerText.get());
    wrapped.wordWrap(79, 0);
    wrapped.append("\n");
  }
  DString line;
  formatLine(line, level, logName, text);

  // Tests the descriptor, not the destination's name, so whichever stream is on standard error
  // takes the counting route.
  if (fileno(f) == STDERR_FILENO) {
    writeToStderr(withBanner ? wrapped.get() : nullptr, line);
    return;
  }
  if (withBanner) {
    std::fputs(wrapped.get(), f);
    bannerWritten = true;
  }
  // Flushed line by line, so finished lines do not wait in the stream's buffer if the process
  // dies.
  std::fputs(line.get(), f);
  std::fflush(f);
}

void Logger_file::formatLine(DString& line, int level, const char* logName, const char* text) const
{
  unsigned long long pid = static_cast<unsigned long long>(getpid());
  Time t = timeNow();
  // The milliseconds within the current second: a time of 1234567 ms gives 567.
  int ms = static_cast<int>((t / ticksPerMs) % 1000);
  struct tm tm;
  DString when;
  if (compactLog.getBool()) {
    when.appendStrftime("%H:%M:%S", localTimeOf(&tm, t));
    when.appendf(".%03d", ms);
    line.appendf("%s %s: %s\n", when.get(), logName, text);
  } else {
    char* hostBuf = nullptr;
    const char* host = os::shortHostName(&hostBuf);
    // Frees the buffer that shortHostName may hand back, and must live until the line has been
    // formatted because host may point into it.
    std::unique_ptr<char[]> hostOwner(hostBuf);
    when.appendStrftime("%Y-%m-%dT%H:%M:%S", utcTimeOf(&tm, t));
    when.appendf(".%03d", ms);
    line.appendf("<%d> %sZ %s %s[%llu]: %s: %s\n", priorityOf(level), when.get(), host,
                 ident ? ident : "", pid, logName, text);
  }
}

// Standard error may be a pipe or terminal that nobody reads (see
// plat::stopWaitingOnStderr): a line that does not fit at once is dropped
// and counted, and the count goes out in a line of its own before the next
// line that fits.
void Logger_file::writeToStderr(const char* bannerText, const DString& line)
{
  // When the count itself does not fit, the current line is given up as well: a count of 5 becomes
  // 6. The count returns to zero only once it has been written.
  if (droppedLines) {
    DString count("lines that standard error could not take: %llu", droppedLines);
    DString notice;
    formatLine(notice, 0, name, count.get());
    if (!putWhole(notice.get())) {
      droppedLines++;
      return;
    }
    droppedLines = 0;
  }
  if (bannerText) {
    // A banner that does not fit takes its line with it; bannerWritten stays false, so the next
    // line tries the banner again.
    if (!putWhole(bannerText)) {
      droppedLines++;
      return;
    }
    bannerWritten = true;
  }
  if (!putWhole(line.get()))
    droppedLines++;
}

// Returns true only when the whole text went out; false may still mean that a part was written. If
// "abc\n" stops after "ab", midLine is set and the next call begins with a newline.
bool Logger_file::putWhole(const char* text)
{
  // A line cut short by a full terminal, or by a pipe for a line longer than
  // the pipe writes whole, is ended before anything else is written.
  DString out;
  if (midLine)
    out.append("\n");
  out.append(text);
  const char* rest = out.get();
  size_t left = std::strlen(rest);
  while (left) {
    ssize_t n = writeStderr(rest, left);
    if (n <= 0)
      break;
    midLine = rest[n - 1] != '\n';
    rest += n;
    left -= static_cast<size_t>(n);
  }
  return left == 0;
}

void Logger_file::initStderr(const char* ident)
{
  static Logger_file dest("stderr", ident, stderr);
  (void)dest;
}

void Logger_file::initFile(const char* ident)
{
  // Built before the manager that points to it, and so destroyed after it.
  static Logger_file dest("file", ident, nullptr);
  static FileLoggerMgr mgr(&dest);
  static bool created = false;
  fileMgr = &mgr;
  if (created)
    return;
  created = true;
  logDir.addCallback(&mgr);
  logFile.addCallback(&mgr);
  // Must precede the call below, which does nothing while the manager is disabled.
  mgr.enabled = true;
  mgr.parameterChanged(nullptr, 100);
}

void Logger_file::enableFileLogging(bool on)
{
  PLAT_ASSERT(fileMgr);
  // Clearing this before the path is dropped keeps later changes of LogDir or LogFile from setting
  // a path again.
  fileMgr->enabled = on;
  if (on)
    fileMgr->parameterChanged(nullptr, 100);
  else
    fileMgr->logger->setPath(nullptr);
}

void Logger_file::setBanner(const char* text)
{
  // bannerWritten is left alone, so a stream that has already shown its banner does not get the
  // new text.
  String& current = banner();
  if (current == String(text))
    return;
  current = text;
}

// Takes effect at the next open; a log file that is already open is not duplicated.
void Logger_file::setDupStderr(bool on)
{
  dupStderr = on;
}

void Logger_file::checkFileMoved()
{
  // Does nothing before initFile or while file logging is off.
  if (fileMgr && fileMgr->enabled)
    fileMgr->logger->reopenIfMoved();
}

}  // namespace plat
