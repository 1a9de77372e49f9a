// The growable, owned, NUL-terminated text buffer.

#ifndef LIB1_PLAT_DSTRING_H
#define LIB1_PLAT_DSTRING_H

#include <cstdarg>
#include <ctime>
#include <map>

#include "lib1/plat/String.h"

namespace plat {

class DString {
public:
  DString() : data(nullptr), capacity(0) {}
  explicit DString(int capacity);
  explicit DString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The expansion of variable references in `text`, from `vars` (may be null)
  // and then the environment; strict: an unset variable throws.
  DString(const char* text, const std::map<String, String>* vars, bool strict);
  DString(const DString&) = delete;
  DString& operator=(const DString& other);
  ~DString() { delete[] data; }

  // The same expansion as a named operation.
  static char* expandVars(const char* text, const std::map<String, String>* vars, bool strict);

  const char* get() const { return data ? data : ""; }
  int length() const { return strLen(data); }
  // Hands the text over: the caller frees it with delete[].
  char* takeBuf();

  void reserve(int n);
  int append(const char* src, int len = -1);
  void appendFill(int ch, int n);
  DString& vappendf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  DString& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  DString& replace(int start, int end, const char* src, int srcLen = -1);
  DString& appendReplacing(const char* src, const char* pattern, const char* replacement);
  DString& replaceAll(const char* pattern, const char* replacement);
  DString& removeChars(const char* chars);
  DString& wordWrap(int width, int indent);
  // wordWrap with display widths measured in the operating system's locale
  // rather than the thread's (defined with the locale code in lib1/loc).
  DString& wordWrapInLocale(int width, int indent);
  void appendStrftime(const char* format, const struct tm* t);

  char* data;
  int capacity;
};

}  // namespace plat

#endif
