// The log destinations "stderr" and "file".
//
// "stderr" writes to the process's standard error; "file" writes to the log
// file that the parameters LogDir and LogFile name, opened when the first
// line arrives (its directory created when missing, the previous file kept
// with ".bak" appended). Each destination writes the banner once per opened
// stream, then one line per message: with CompactLog "HH:MM:SS.mmm name:
// text" in local time, else a syslog-like line with the priority, the UTC
// time, the short host name, the program's name and process ID. All writes
// of both destinations are serialised by one recursive mutex.
//
// Lines for standard error go out through plat::writeStderr, each as one
// write: where standard error never waits, a line that it cannot take is
// dropped and counted, and the count is told in a line of its own once a
// line fits again.

#ifndef LIB1_PLAT_LOGGER_FILE_H
#define LIB1_PLAT_LOGGER_FILE_H

#include <cstdio>

#include "lib1/plat/FilePtr.h"
#include "lib1/plat/Logger.h"

namespace plat {

class DString;

class Logger_file : public Logger {
public:
  // name is a static text; ident is copied; stream is not owned.
  Logger_file(const char* name, const char* ident, FILE* stream);
  ~Logger_file() override;

  // Writes to stream from now on, which is never closed here; no path.
  void setFile(FILE* stream);
  // A different path (null for none) closes the current stream; the new
  // file is opened by the next line.
  void setPath(const char* path);
  // Failures to open the file drop the line; nothing is thrown.
  void write(int level, const char* logName, const char* text) override;
  // Reopens (and rotates) the file when the path no longer names the open
  // file.
  void reopenIfMoved();

  // Make the destinations, each on its first call only.
  static void initStderr(const char* ident);
  static void initFile(const char* ident);
  // Requires initFile. On: the path follows LogDir and LogFile; off: the
  // file is closed and lines for it are dropped.
  static void enableFileLogging(bool on);
  // The text written before the first line of every opened stream.
  static void setBanner(const char* text);
  // Makes a newly opened log file standard error as well.
  static void setDupStderr(bool on);
  static void checkFileMoved();

  // The log file's path; null or empty when there is none.
  char* path;
  // The program's name in full-format lines.
  char* ident;
  FilePtr file;
  bool bannerWritten;

private:
  bool openFile();
  void formatLine(DString& line, int level, const char* logName, const char* text) const;
  void writeToStderr(const char* bannerText, const DString& line);
  bool putWhole(const char* text);

  // Lines for standard error that were dropped since the last one written.
  unsigned long long droppedLines;
  // The last write to standard error ended inside a line.
  bool midLine;
};

}  // namespace plat

#endif
