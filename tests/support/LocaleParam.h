// The message language of one test.

#ifndef TESTS_SUPPORT_LOCALEPARAM_H
#define TESTS_SUPPORT_LOCALEPARAM_H

#include <gtest/gtest.h>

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

// A test program whose texts are compared in English, whatever the
// environment of the run says, registers one of these as a global test
// environment; a test that needs another language sets it with LocaleParam.
class EnglishTexts : public ::testing::Environment {
public:
  void SetUp() override;
};

}  // namespace testsupport

#endif
