/*
 * Checks setting, removing and clearing environment variables. Each test works in a child process,
 * so the test program's own environment stays as it was.
 */
#include "lib1/os/Env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/InChild.h"


namespace {

TEST(EnvTest, SetOverwritesAndUnsetRemoves)
{
  std::string result = testsupport::inChild([] {
    os::setEnv("OSTEST_VAR", "one");
    os::setEnv("OSTEST_VAR", "two");
    // Copied into a string at once, because the pointer from getenv need not survive the removal.
    std::string seen = getenv("OSTEST_VAR");
    os::unsetEnv("OSTEST_VAR");
    return seen + (getenv("OSTEST_VAR") ? " still set" : " gone");
  });
  EXPECT_EQ(result, "two gone");
}

TEST(EnvTest, ClearEmptiesTheEnvironment)
{
  std::string result = testsupport::inChild([] {
    os::setEnv("OSTEST_VAR", "x");
    os::clearEnv();
    std::string out;
    for (const char* name : {"OSTEST_VAR", "PATH", "HOME", "LANG"})
      out += getenv(name) ? std::string(name) + " " : "";
    // The environment can be filled again afterwards.
    os::setEnv("LANG", "C");
    out += getenv("LANG");
    return out;
  });
  // A variable that survived the clearing would put its name before the "C".
  EXPECT_EQ(result, "C");
}

}  // namespace
