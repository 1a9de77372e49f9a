#include "tests/libs/sso/support/StandInFixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include "libs/sso/unix/GssApi.h"
#include "tests/support/TestAccount.h"

namespace ssotest {

void StandInFixture::SetUp()
{
  // Set before the skip, because TearDown reads both fields even then.
  keep = nullptr;
  savedPath = sso::GssApi::dllPath_;
  if (geteuid() != 0)
    GTEST_SKIP() << "the binding accepts only libraries owned by root";
  dir.reset(new LibraryDir());
  others = testsupport::unusedIds(2);
  linkPath = dir->path + "/ssolib";
  sso::GssApi::dllPath_ = linkPath.c_str();
  capture.reset(new testsupport::LogCapture("GssApi:test:110"));
}

void StandInFixture::TearDown()
{
  // Restored first, as the binding's path points into linkPath, which goes with the fixture.
  sso::GssApi::dllPath_ = savedPath;
  capture.reset();
  if (keep)
    dlclose(keep);
  dir.reset();
}

std::string StandInFixture::useLibrary(const char* standin, mode_t mode, uid_t owner)
{
  std::string base = standin;
  base = base.substr(base.rfind('/') + 1);
  std::string file = dir->install(standin, base, mode, owner);
  EXPECT_NE("", file) << "cannot install " << standin;
  pointLinkAt(file);
  // Only the first library that opens is held, so after a second call standInLive still asks the
  // first one.
  if (!keep)
    keep = dlopen(file.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  return file;
}

void StandInFixture::pointLinkAt(const std::string& target)
{
  EXPECT_NE("", dir->link(target, "ssolib"));
}

std::vector<std::string> StandInFixture::logged(int level) const
{
  std::vector<std::string> texts;
  for (const testsupport::LogLine& l : testsupport::testLogger().lines) {
    if (l.logName == "GssApi" && l.level == level)
      texts.push_back(l.text);
  }
  return texts;
}

int StandInFixture::standInLive()
{
  if (!keep)
    return -1;
  // -1 means no count could be had, as opposed to 0 for nothing outstanding.
  auto fn = reinterpret_cast<int (*)()>(dlsym(keep, "standin_live"));
  return fn ? fn() : -1;
}

}  // namespace ssotest
