/*
 * Keeps a link in a private directory and binds that directory over /etc/qel in a child's own
 * mount namespace.
 */
#include "tests/libs/sso/support/SsoLibLink.h"

#include <unistd.h>

#include "tests/support/PrivateMounts.h"

namespace ssotest {

const char* const SsoLibLink::path = "/etc/qel/ssolib";

SsoLibLink::SsoLibLink() : etcQel("/etc/qel"), dir("/tmp", "sso-etc-qel", 0755) {}

bool SsoLibLink::enterInChild() const
{
  // The namespace must come first: if it fails, the bind is not tried, so it cannot show outside
  // the child.
  return testsupport::enterPrivateMountNamespace() &&
         testsupport::bindFile(dir.path.c_str(), etcQel.dir.c_str());
}

bool SsoLibLink::point(const std::string& target)
{
  remove();
  return symlink(target.c_str(), dir.file("ssolib").c_str()) == 0;
}

void SsoLibLink::remove()
{
  unlink(dir.file("ssolib").c_str());
}

}  // namespace ssotest
