// The message language of one test.

#ifndef TESTS_SUPPORT_LOCALEPARAM_H
#define TESTS_SUPPORT_LOCALEPARAM_H

namespace testsupport {

// Sets the parameter Locale to value at policy priority (so that it wins
// over what the test program set before); the destructor removes the value
// again, which re-applies what was active before.
class LocaleParam {
public:
  explicit LocaleParam(const char* value);
  ~LocaleParam();
  LocaleParam(const LocaleParam&) = delete;
  LocaleParam& operator=(const LocaleParam&) = delete;
};

}  // namespace testsupport

#endif
