/*
 * Keeps every log writer on one linked list and turns the value of Log into a level and
 * destination for each of them. A change of Log reaches the callback, which has the whole value
 * split at commas and each element matched against the writers' names.
 */
#include "lib1/plat/LogWriter.h"

#include <memory>
#include <string>

#include "lib1/loc/Wildcard.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Logger.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/PlatMessages.h"
#include "lib1/plat/Stderr.h"
#include "lib1/plat/String.h"
#include "lib1/plat/StringParameter.h"

namespace plat {

LogWriter* LogWriter::head = nullptr;

LogWriter::LogWriter(const char* name_) : name(name_), level(0), dest(nullptr), next(head)
{
  head = this;
}

LogWriter::~LogWriter()
{
  for (LogWriter** w = &head; *w; w = &(*w)->next) {
    if (*w == this) {
      *w = next;
      break;
    }
  }
}

void LogWriter::detachLogger(Logger* dest_)
{
  for (LogWriter* w = head; w; w = w->next) {
    if (w->dest == dest_)
      w->dest = nullptr;
  }
}

void LogWriter::vwrite(int msgLevel, const char* format, va_list args)
{
  dest->vwrite(msgLevel, name, format, args);
}

void LogWriter::setLog(Logger* dest_, int level_)
{
  dest = dest_;
  level = level_;
}

void LogWriter::printLogNames(int width, FILE* out)
{
  // room counts the columns left on the line. With width 20 and names of 5, 8 and 4 letters, it
  // goes from 18 to 11 to 1, so the third name starts a new line.
  std::string text;
  int room = 0;
  bool first = true;
  for (LogWriter* w = head; w; w = w->next) {
    int n = strLen(w->name);
    if (first)
      text += "  ";
    else if (n < room)
      text += ", ";
    else
      text += ",\n  ";
    first = false;
    if (n >= room)
      room = width - 2;
    text += w->name;
    room -= n + 2;
  }
  text += "\n";
  std::fputs(text.c_str(), out);
}

namespace {

// Re-applies the active value of Log whenever a value is stored in it or
// removed from it, at any priority.
class LogParameterChangedCallback : public ParameterChangedCallback {
public:
  explicit LogParameterChangedCallback(ConfigParameter& param) { param.addCallback(this); }
  void parameterChanged(ConfigParameter*, int) override { applyLogParameter(); }
};

// Ahead of the parameter whose description it supplies.
platMessages platTexts;
StringParameter logParam("Log", DescKey("plat_param_log"), "");
LogParameterChangedCallback logParamCallback(logParam);

}  // namespace

void applyLogSetting(const char* element)
{
  if (!element || !*element)
    return;
  String copy(element);
  char* cursor = copy.buf;
  char* pattern = strSplit(&cursor, ':');
  char* destName = strSplit(&cursor, ':');
  char* levelText = cursor;
  int level;
  // With fewer than two colons no level text is left, and the element is rejected before any
  // writer changes.
  if (!levelText || !strToIntWhole(&level, levelText, 10) || level < 0) {
    putStderrLine(DString("Failed to parse log param element: '%s'", element).get());
    return;
  }

  Logger* dest = nullptr;
  if (*destName) {
    dest = Logger::find(destName);
    if (!dest)
      putStderrLine(DString("No logger found: '%s'", destName).get());
  }
  // An unknown or empty destination leaves dest null, so the matching writers are switched off
  // rather than left as they were.
  for (LogWriter* w = LogWriter::head; w; w = w->next) {
    if (loc::wildcardMatch(pattern, w->name, false, 1))
      w->setLog(dest, level);
  }
}

void applyLogParameter()
{
  // Elements apply in order, so for a writer that several patterns match the last one wins.
  applyLogSetting("*::0");
  String value(logParam.getValue());
  char* cursor = value.buf;
  while (cursor) {
    char* element = strSplit(&cursor, ',');
    applyLogSetting(element);
  }
}

}  // namespace plat
