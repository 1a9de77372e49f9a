// The test realm for an acceptor in the test process itself: the binding
// names the system's GSSAPI library through a link in the realm's
// directory, and the library reads the realm's configuration and keeps its
// replay cache there, never in the machine's places.

#ifndef TESTS_LIBS_SSO_SUPPORT_REALMINPROCESS_H
#define TESTS_LIBS_SSO_SUPPORT_REALMINPROCESS_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/libs/sso/support/TestRealm.h"
#include "tests/support/RecordingLogger.h"

namespace ssotest {

class RealmInProcess : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  TestRealm realm;
  std::string link;
  const char* savedPath = nullptr;
  std::unique_ptr<testsupport::LogCapture> capture;
};

}  // namespace ssotest

#endif
