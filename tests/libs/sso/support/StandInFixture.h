// The fixture of the tests that bind stand-in GSSAPI libraries: a private
// directory that the binding accepts, the link that names the library
// pointed into it, and the binding's log lines recorded.

#ifndef TESTS_LIBS_SSO_SUPPORT_STANDINFIXTURE_H
#define TESTS_LIBS_SSO_SUPPORT_STANDINFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/libs/sso/support/LibraryDir.h"
#include "tests/support/RecordingLogger.h"

namespace ssotest {

class StandInFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the stand-in library file (a GSS_STANDIN_* path) as the one the
  // link names; returns the installed file's path.
  std::string useLibrary(const char* standin, mode_t mode = 0644, uid_t owner = 0);
  // Points the link at target (any path, need not exist).
  void pointLinkAt(const std::string& target);
  // The texts the "GssApi" writer logged at exactly this level.
  std::vector<std::string> logged(int level) const;
  // Objects the loaded stand-in handed out and that were not released yet.
  int standInLive();

  std::unique_ptr<LibraryDir> dir;
  // Owners of files that belong to someone else: IDs no account has.
  std::vector<uid_t> others;
  std::unique_ptr<testsupport::LogCapture> capture;
  std::string linkPath;
  const char* savedPath;
  // Keeps the stand-in loaded between bindings, so that its counters last.
  void* keep;
};

}  // namespace ssotest

#endif
