// "/etc/qel/ssolib" as a coprocess child sees it: a link in a private
// directory that the child's own mount namespace shows at /etc/qel, so that
// the machine's configuration is never changed, not even by a test that is
// killed half-way. The test may repoint the link at any time; the child sees
// the change at once.

#ifndef TESTS_LIBS_SSO_SUPPORT_SSOLIBLINK_H
#define TESTS_LIBS_SSO_SUPPORT_SSOLIBLINK_H

#include <string>

#include "tests/support/MountPoint.h"
#include "tests/support/TempDir.h"

namespace ssotest {

class SsoLibLink {
public:
  // Throws when the private directory or the mount point cannot be had.
  SsoLibLink();

  // In the child (one thread): a mount namespace of its own in which the
  // private directory is /etc/qel. False, with the reason on standard
  // error, when that is not allowed.
  bool enterInChild() const;

  // Makes the link point at target; false when it cannot.
  bool point(const std::string& target);
  // Removes the link.
  void remove();
  // The private directory, for a process that shows it at /etc/qel itself.
  const std::string& directory() const { return dir.path; }

  static const char* const path;

private:
  testsupport::MountPoint etcQel;
  testsupport::TempDir dir;
};

}  // namespace ssotest

#endif
