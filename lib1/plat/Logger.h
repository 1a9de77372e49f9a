// A log destination: where the lines of the log writers that name it go.
// Destinations are static objects; each registers itself by name in a
// process-wide list when it is built and stays there.

#ifndef LIB1_PLAT_LOGGER_H
#define LIB1_PLAT_LOGGER_H

#include <cstdarg>
#include <cstdio>

namespace plat {

class Logger {
public:
  // name is a static text, not copied.
  explicit Logger(const char* name);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one finished line; a line that cannot be written is dropped.
  virtual void write(int level, const char* logName, const char* text) = 0;

  // Formats one line of at most 4095 bytes (cut at a character boundary),
  // escapes it when it holds anything outside ' '..'}', and writes it.
  void vwrite(int level, const char* logName, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

  // The first destination, most recently built first, whose name equals name
  // without regard to case; null when there is none.
  static Logger* find(const char* name);
  // The destination names, one a line, for the help output.
  static void listLoggers(FILE* out);

  const char* name;
  Logger* next;

private:
  static Logger* head;
};

}  // namespace plat

#endif
