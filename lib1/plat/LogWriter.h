// The source side of logging: every module owns one static log writer named
// after the module.
//
// A writer has a level and at most one destination. It emits a message when
// it has a destination and its level is at least the message's level: 0
// error, 10 notice (status), 30 information, 100 debug, 110 detailed debug.
// Every writer stays switched off until the parameter Log is first applied;
// Log ("<log>:<target>:<level>[,...]", '*' matching any run of characters in
// a log name) then chooses levels and destinations, and every change of it
// starts again from all writers off.

#ifndef LIB1_PLAT_LOGWRITER_H
#define LIB1_PLAT_LOGWRITER_H

#include <cstdarg>
#include <cstdio>

namespace plat {

class Logger;

class LogWriter {
public:
  // Switched off, level 0. name is a static text, not copied; the writer
  // stays in the process-wide writer list for the life of the process.
  explicit LogWriter(const char* name);
  virtual ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Each tests the level before anything is formatted, so a message that
  // is not emitted costs one comparison.
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    if (dest && level >= 0) {
      va_list args;
      va_start(args, format);
      vwrite(0, format, args);
      va_end(args);
    }
  }
  void notice(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    if (dest && level >= 10) {
      va_list args;
      va_start(args, format);
      vwrite(10, format, args);
      va_end(args);
    }
  }
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    if (dest && level >= 30) {
      va_list args;
      va_start(args, format);
      vwrite(30, format, args);
      va_end(args);
    }
  }
  void debug(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    if (dest && level >= 100) {
      va_list args;
      va_start(args, format);
      vwrite(100, format, args);
      va_end(args);
    }
  }
  void verbose(const char* format, ...) __attribute__((format(printf, 2, 3)))
  {
    if (dest && level >= 110) {
      va_list args;
      va_start(args, format);
      vwrite(110, format, args);
      va_end(args);
    }
  }

  // Hands the message to the destination whatever the levels; the callers
  // above have tested them.
  void vwrite(int msgLevel, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // A null destination switches the writer off.
  virtual void setLog(Logger* dest, int level);

  // The names of all writers, most recently built first, wrapped at width
  // columns, for the help output.
  static void printLogNames(int width, FILE* out);
  // Switches off every writer that writes to dest; for a destination that
  // goes away while writers may still log (static destruction at exit).
  static void detachLogger(Logger* dest);

  const char* name;
  int level;
  Logger* dest;
  LogWriter* next;

private:
  friend void applyLogSetting(const char* element);
  static LogWriter* head;
};

// Switches every writer off, then applies each element of the active value
// of Log in order.
void applyLogParameter();
// Applies one element "<log pattern>:<destination>:<level>". A malformed
// element or an unknown destination is reported on standard error, never
// thrown.
void applyLogSetting(const char* element);

}  // namespace plat

#endif
