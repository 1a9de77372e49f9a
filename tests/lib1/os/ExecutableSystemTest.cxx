#include "lib1/os/unix/Executable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"


namespace {

// An empty PATH entry means the root directory, never the current one: the
// program has to exist in "/" itself, which is why this test holds the
// machine lock.
TEST(ExecutableSystemTest, EmptyPathEntryMeansTheRoot)
{
  std::string name = "ostest-prog-" + std::to_string(getpid());
  std::string prog = "/" + name;
  testsupport::writeFile(prog, "#!/bin/sh\n", 0755);
  testsupport::TempDir cwd;
  testsupport::writeFile(cwd.file(name), "#!/bin/sh\n", 0755);
  std::string result = testsupport::inChild([&name, &cwd] {
    if (chdir(cwd.path.c_str()) != 0)
      return std::string("chdir");
    std::string out;
    for (const char* path : {"/usr/bin::/bin", "", ":/usr/bin", "/usr/bin:/bin"}) {
      setenv("PATH", path, 1);
      plat::String found = os::searchPath(name.c_str(), true);
      out += std::string(found.get() ? found.get() : "<null>") + " ";
    }
    return out;
  });
  unlink(prog.c_str());
  EXPECT_EQ(result, prog + " " + prog + " " + prog + " <null> ");
}

}  // namespace
