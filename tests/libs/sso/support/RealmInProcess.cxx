/*
 * Points the binding's library path at a link inside a freshly started realm's directory, and the
 * Kerberos environment at that realm, then undoes both after the test.
 */
#include "tests/libs/sso/support/RealmInProcess.h"

#include <unistd.h>

#include <cstdlib>

#include "libs/sso/unix/GssApi.h"

namespace ssotest {

void RealmInProcess::SetUp()
{
  // Saved before the skip, because TearDown runs after a skipped SetUp too and puts this value
  // back.
  savedPath = sso::GssApi::dllPath_;
  if (geteuid() != 0)
    GTEST_SKIP() << "the binding accepts only libraries owned by root";
  std::string error;
  ASSERT_TRUE(realm.start(error)) << error;
  link = realm.dir + "/ssolib";
  ASSERT_EQ(symlink(GSS_REAL_LIB, link.c_str()), 0);
  sso::GssApi::dllPath_ = link.c_str();
  setenv("KRB5_CONFIG", realm.krb5Conf.c_str(), 1);
  setenv("KRB5RCACHEDIR", realm.dir.c_str(), 1);
  capture.reset(new testsupport::LogCapture("GssApi:test:30"));
}

void RealmInProcess::TearDown()
{
  sso::GssApi::dllPath_ = savedPath;
  capture.reset();
  unsetenv("KRB5_CONFIG");
  unsetenv("KRB5RCACHEDIR");
}

}  // namespace ssotest
