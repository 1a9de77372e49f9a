/*
 * Composes error messages inside fixed arrays held by each exception, and reports failed
 * assertions. Constructors append their context to the text first; the system error classes then
 * call setErrno, which adds the description and number of the error behind it. The invalid UTF-8
 * class checks last whether it should become a fatal assertion, so that its finished message can
 * be reported. A fatal assertion goes to standard error before the log writer is tried, and then
 * the process aborts.
 */
#include "lib1/plat/Exception.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Stderr.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Utf8.h"

namespace plat {

Exception::Exception(const char* msg)
{
  // The bounded appends continue at the existing terminator, so both arrays must be empty strings
  // before the first one.
  text[0] = 0;
  type[0] = 0;
  strAppend(text, sizeof(text), msg);
}

Exception::Exception(int, const char* format, ...)
{
  text[0] = 0;
  type[0] = 0;
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
}

Exception& Exception::appendf(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  return *this;
}

void Exception::setType(const char* name)
{
  type[0] = 0;
  strAppend(type, sizeof(type), name);
}

SystemException::SystemException() : error(0)
{
  setType("System");
}

SystemException::SystemException(const char* msg, int err) : Exception(msg), error(0)
{
  setType("System");
  setErrno(err);
}

void SystemException::setErrno(int err)
{
  // Context "fileRemove(a)" with ENOENT becomes "fileRemove(a): No such file or directory (2)";
  // with empty text the ": " is left out. Nothing is cleared, so a second call appends a second
  // description.
  error = err;
  if (text[0])
    strAppend(text, sizeof(text), ": ");
  if (err == 0) {
    strAppend(text, sizeof(text), "Success");
  } else {
    // The GNU strerror_r either fills the buffer it is lent or returns a
    // static text of its own.
    int at = strLen(text);
    char* lent = text + at;
    int room = (int)sizeof(text) - at;
    const char* msg = room > 1 ? strerror_r(err, lent, room) : nullptr;
    // A different pointer means a static text, or null when no room was left. The lent space is
    // ended at its start again before the bounded append.
    if (msg != lent) {
      if (room > 0)
        *lent = 0;
      strAppend(text, sizeof(text), msg ? msg : "Unknown error");
    } else if (!*lent) {
      strAppend(text, sizeof(text), "Unknown error");
    }
  }
  strAppendf(text, sizeof(text), " (%d)", err);
}

SystemExceptionFmt::SystemExceptionFmt(const char* format, int err, ...)
{
  va_list args;
  // The variable arguments begin after err, the last named parameter, although the format stands
  // before it.
  va_start(args, err);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  setErrno(err);
}

StdlibException::StdlibException(const char* format, ...)
{
  setType("Stdlib");
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  setErrno(errno);
}

ExceptionFmt::ExceptionFmt(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
}

AssertionFail::AssertionFail(const char* expr_, const char* file_, unsigned line_)
  : expr(expr_), file(file_), line(line_)
{
  strAppendf(text, sizeof(text), "Assertion '%s' failed at %s:%d", expr, file, (int)line);
  setType("AssertionFail");
}

AssertionFail& AssertionFail::appendMessage(const char* format, ...)
{
  strAppend(text, sizeof(text), ": ");
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  return *this;
}

BadInt::BadInt() : Exception("Failed to parse integer") {}

BadUtf8::BadUtf8(const char* msg) : Exception(msg)
{
  checkAssert();
}

BadUtf8::BadUtf8(int, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vstrAppendf(text, sizeof(text), format, args);
  va_end(args);
  checkAssert();
}

void BadUtf8::checkAssert()
{
  if (badUtf8Asserts()) {
    AssertionFail a("0", "lib1/plat/Utf8.cxx", __LINE__);
    a.appendMessage("%s", text);
    failAssertion(a);
  }
}

static LogWriter vlog("Assertion");

// An error on the writer "Assertion". While the writer is switched off only
// standard error receives the assertion.
static void logAssertion(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void logAssertion(const char* format, ...)
{
  if (!vlog.dest || vlog.level < 0)
    return;
  va_list args;
  va_start(args, format);
  vlog.vwrite(0, format, args);
  va_end(args);
}

void failAssertion(const AssertionFail& a) noexcept
{
  // Not through stdio: a standard error that never waits may refuse part
  // of the text, and the process must still reach abort().
  putStderrLine(a.text);
  // The function is noexcept, so an exception leaving the logging would end in std::terminate
  // instead of the abort below.
  try {
    logAssertion("%s", a.text);
  } catch (...) {
  }
  std::abort();
}

void warnAssertion(const AssertionFail& a) noexcept
{
  // Swallowed because an exception leaving this noexcept function would end the process over a
  // mere warning.
  try {
    logAssertion("Warning: %s", a.text);
  } catch (...) {
  }
}

}  // namespace plat
