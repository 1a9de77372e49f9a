// The exception family and assertions.
//
// Every failure is thrown as a value of the plat::Exception family: a fixed
// message of at most 255 bytes and a type name of at most 31 bytes, both
// filled with the bounded appends so that they never end in a partial UTF-8
// character. Exceptions own no heap storage and are copied whole.

#ifndef LIB1_PLAT_EXCEPTION_H
#define LIB1_PLAT_EXCEPTION_H

namespace plat {

class Exception {
public:
  explicit Exception(const char* text = nullptr);
  // The selector only tells this form apart from the one above; callers pass 1.
  Exception(int selector, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual ~Exception() {}

  Exception& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  char text[256];
  char type[32];

protected:
  void setType(const char* name);
};

class SystemException : public Exception {
public:
  SystemException(const char* text, int err);
  void setErrno(int err);

  int error;

protected:
  // For the formatting subclasses, which build the context themselves.
  SystemException();
};

class SystemExceptionFmt : public SystemException {
public:
  SystemExceptionFmt(const char* format, int err, ...) __attribute__((format(printf, 2, 4)));
};

// A C library failure without an error value of its own: errno supplies it.
class StdlibException : public SystemException {
public:
  explicit StdlibException(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

class ExceptionFmt : public Exception {
public:
  explicit ExceptionFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

class AssertionFail : public Exception {
public:
  AssertionFail(const char* expr, const char* file, unsigned line);
  AssertionFail& appendMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Static texts of the check site; not copied.
  const char* expr;
  const char* file;
  unsigned line;
};

class BadInt : public Exception {
public:
  BadInt();
};

// Invalid UTF-8 in a value. While the hidden parameter _BadUtf8Assert is true,
// constructing one is a fatal assertion instead, for debugging.
class BadUtf8 : public Exception {
public:
  explicit BadUtf8(const char* text);
  BadUtf8(int selector, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
  void checkAssert();
};

// Writes the assertion to standard error and to the log writer "Assertion",
// then aborts. Never returns.
[[noreturn]] void failAssertion(const AssertionFail& a) noexcept;
// Logs the assertion as a warning on "Assertion" and returns.
void warnAssertion(const AssertionFail& a) noexcept;

}  // namespace plat

// Fatal checks. The plain forms name the source file as the build names it;
// the _AT forms take the file text and line explicitly, for check sites whose
// report is fixed.
#define PLAT_ASSERT(cond) PLAT_ASSERT_AT(cond, __FILE__, __LINE__)
#define PLAT_ASSERT_AT(cond, file, line)                                   \
  do {                                                                     \
    if (!(cond))                                                           \
      ::plat::failAssertion(::plat::AssertionFail(#cond, file, line));     \
  } while (0)
// A fatal check with a detail message (printf format and arguments).
#define PLAT_ASSERT_MSG(cond, ...) PLAT_ASSERT_MSG_AT(cond, __FILE__, __LINE__, __VA_ARGS__)
#define PLAT_ASSERT_MSG_AT(cond, file, line, ...)                          \
  do {                                                                     \
    if (!(cond)) {                                                         \
      ::plat::AssertionFail plat_af_(#cond, file, line);                   \
      plat_af_.appendMessage(__VA_ARGS__);                                 \
      ::plat::failAssertion(plat_af_);                                     \
    }                                                                      \
  } while (0)
// Throwing checks: the AssertionFail reaches the caller's ordinary handlers.
#define PLAT_CHECK(cond) PLAT_CHECK_AT(cond, __FILE__, __LINE__)
#define PLAT_CHECK_AT(cond, file, line)                                    \
  do {                                                                     \
    if (!(cond))                                                           \
      throw ::plat::AssertionFail(#cond, file, line);                      \
  } while (0)

#endif
