/*
 * Tests the loading of a function from a shared library chosen from a list of library names and a
 * list of function names. Each case loads from small probe libraries, or from the system's C
 * library, then checks the resolved function and the log lines that show which candidates were
 * tried and in what order. The probes report different ids, so a call tells which library was
 * found. Because the loader reads its search path at process start, one test runs itself again in
 * a child process.
 */
#include "lib1/plat/DynamicFn.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"
#include "tests/support/InChild.h"

namespace {

using testsupport::LogCapture;
using testsupport::testLogger;

typedef int (*IdFn)();
typedef int (*TwiceFn)(int);

// Set only for the child process; its presence tells the test which of its two roles it plays.
const char* const childDirVar = "DYNFN_TEST_LIBDIR";

std::vector<std::string> logged()
{
  return testLogger().textsOf("DynamicFn");
}

bool isLoaded(const std::string& path)
{
  // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle adds a
  // reference, so it must be closed again, or the check itself would keep the library loaded.
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h)
    return false;
  dlclose(h);
  return true;
}

// A private directory holding copies of the probe libraries under the names a
// test needs; removed again whatever the test's outcome.
class LibDir : public testsupport::TempDir {
public:
  LibDir() : testsupport::TempDir("dynfn") {}

  // Returns the full path of the copy. The streams close on return, so the file is complete before
  // anyone loads it.
  std::string add(const char* from, const std::string& name)
  {
    std::string to = file(name);
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return to;
  }
};

int probeId(const plat::DynamicFn& f)
{
  // A function that was not found yields -1, an id that the tests never expect, instead of a call
  // through null.
  IdFn id = f.as<IdFn>();
  return id ? id() : -1;
}

TEST(DynamicFnTest, LoadsByPathAndClosesWhenDestroyed)
{
  LibDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string lib = dir.add(DYNFN_PROBE1, "probe-by-path.so");
  LogCapture capture("DynamicFn:test:110");
  {
    plat::DynamicFn f(lib.c_str(), "dynFnProbeId", false);
    ASSERT_NE(f.fn, nullptr);
    EXPECT_NE(f.lib, nullptr);
    EXPECT_EQ(probeId(f), 1);
    EXPECT_TRUE(isLoaded(lib));
  }
  // The object went out of scope above, and its destructor released the library.
  EXPECT_FALSE(isLoaded(lib));
  EXPECT_EQ(logged(), std::vector<std::string>{"found 'dynFnProbeId' in '" + lib + "'"});
}

TEST(DynamicFnTest, NameAlternativesAreTriedInOrder)
{
  LogCapture capture("DynamicFn:test:110");
  // The names are tried from left to right and the first hit ends the search, so dynFnProbeId is
  // never looked up and leaves no log line.
  plat::DynamicFn f(DYNFN_PROBE2, "noSuchName,dynFnProbeTwice,dynFnProbeId", false);
  TwiceFn twice = f.as<TwiceFn>();
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "  [DynFnFind(noSuchName) failed]",
                          std::string("found 'dynFnProbeTwice' in '") + DYNFN_PROBE2 + "'"}));
}

TEST(DynamicFnTest, MissingFunctionLeavesNullAndClosesTheLibrary)
{
  LibDir dir;
  std::string lib = dir.add(DYNFN_PROBE2, "probe-missing.so");
  std::string absent = dir.path + "/absent.so";
  // The first entry cannot be opened at all; the second opens but has neither function, so it must
  // be closed again.
  std::string spec = absent + "," + lib;
  LogCapture capture("DynamicFn:test:110");
  plat::DynamicFn f(spec.c_str(), "cupsServer,cupsUser", false);
  EXPECT_EQ(f.fn, nullptr);
  EXPECT_EQ(f.lib, nullptr);
  EXPECT_FALSE(isLoaded(lib));
  // One leading space marks a library that failed to open, two mark a function missing from an
  // opened one. No function is looked up in the absent library.
  EXPECT_EQ(logged(), (std::vector<std::string>{" [DynFnOpen(" + absent + ") failed]",
                                                "  [DynFnFind(cupsServer) failed]",
                                                "  [DynFnFind(cupsUser) failed]"}));

  // What a caller without a fallback raises.
  plat::DynamicFnLoadFailed e("cupsServer", "cups[2]");
  EXPECT_STREQ(e.text, "Function cupsServer not found in cups[2] library");
  EXPECT_STREQ(e.type, "DynamicFnLoadFailed");
  try {
    throw plat::DynamicFnLoadFailed("pam_start", "pam[0],pam");
  } catch (const plat::Exception& caught) {
    EXPECT_STREQ(caught.text, "Function pam_start not found in pam[0],pam library");
  }
}

TEST(DynamicFnTest, VersionedNamesOfTheSystemCLibrary)
{
  LogCapture capture("DynamicFn:test:110");
  // The bracket lists versions to try in order, so this stands for libc.so.6 and then libc.so.7.
  plat::DynamicFn pipe2Fn("c[6,7]", "pipe2", false);
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  // The same address as the process's own C library gives, so no second copy was loaded.
  EXPECT_EQ(reinterpret_cast<void*>(pipe2Fn.fn), dlsym(libc, "pipe2"));
  dlclose(libc);
  EXPECT_EQ(logged(), std::vector<std::string>{"found 'pipe2' in 'libc.so.6'"});

  // Drops the earlier lines, so the next check sees only the second load.
  testLogger().lines.clear();
  plat::DynamicFn missing("c[6,7]", "noSuchCall", false);
  EXPECT_EQ(missing.fn, nullptr);
  EXPECT_EQ(missing.lib, nullptr);
  // An opened library without the function does not end the search; the next version is still
  // tried.
  EXPECT_EQ(logged(), (std::vector<std::string>{"  [DynFnFind(noSuchCall) failed]",
                                                " [DynFnOpen(libc.so.7) failed]"}));
}

TEST(DynamicFnTest, BracketsInPaths)
{
  LibDir dir;
  std::string odd = dir.add(DYNFN_PROBE1, "odd[7].so");
  LogCapture capture("DynamicFn:test:110");
  // Only with pathsOnly is '[' part of the name.
  plat::DynamicFn asPath(odd.c_str(), "dynFnProbeId", true);
  EXPECT_EQ(probeId(asPath), 1);

  testLogger().lines.clear();
  // Without pathsOnly the name is cut at the bracket, so the loader is asked for "odd" without a
  // suffix, which does not exist.
  plat::DynamicFn cut(odd.c_str(), "dynFnProbeId", false);
  EXPECT_EQ(cut.fn, nullptr);
  EXPECT_EQ(logged(), std::vector<std::string>{" [DynFnOpen(" + dir.path + "/odd) failed]"});
}

// Bare and versioned names go through the dynamic loader's search path,
// which it reads only when a process starts: the checks run in a fresh copy
// of this program started with LD_LIBRARY_PATH on a directory of probes.
TEST(DynamicFnTest, NamesAreFoundThroughTheSearchPath)
{
  // In the child this branch does the checks; in the parent the variable is unset and the code
  // further down starts the child.
  if (const char* libDir = getenv(childDirVar)) {
    std::string d = libDir;
    LogCapture capture("DynamicFn:test:110");
    plat::DynamicFn versioned("dynprobe[5,7]", "dynFnProbeId", false);
    EXPECT_EQ(probeId(versioned), 1);
    EXPECT_EQ(logged(), (std::vector<std::string>{" [DynFnOpen(libdynprobe.so.5) failed]",
                                                  "found 'dynFnProbeId' in 'libdynprobe.so.7'"}));

    testLogger().lines.clear();
    // Version 5 does not exist, so the search moves to the plain name and finds the unversioned
    // file, whose id is 2.
    plat::DynamicFn fallback("dynprobe[5],dynprobe", "dynFnProbeId", false);
    EXPECT_EQ(probeId(fallback), 2);
    EXPECT_EQ(logged(), (std::vector<std::string>{" [DynFnOpen(libdynprobe.so.5) failed]",
                                                  "found 'dynFnProbeId' in 'libdynprobe.so'"}));

    plat::DynamicFn bare("dynprobe", "dynFnProbeId", false);
    EXPECT_EQ(probeId(bare), 2);
    // Text between the closing bracket and the comma is ignored, and the next entry is still read
    // correctly.
    plat::DynamicFn afterJunk("nosuchlib[1]junk,dynprobe[7]", "dynFnProbeId", false);
    EXPECT_EQ(probeId(afterJunk), 1);

    // With pathsOnly every entry goes to the loader unchanged.
    plat::DynamicFn fileName("libdynprobe.so", "dynFnProbeId", true);
    EXPECT_EQ(probeId(fileName), 2);
    testLogger().lines.clear();
    plat::DynamicFn literal("dynprobe[7]", "dynFnProbeId", true);
    EXPECT_EQ(literal.fn, nullptr);
    EXPECT_EQ(logged(), std::vector<std::string>{" [DynFnOpen(dynprobe[7]) failed]"});
    // Returning here keeps the child from starting another copy of itself.
    return;
  }

  LibDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Different probes under the two names, so the id shows whether the versioned or the plain file
  // was loaded.
  dir.add(DYNFN_PROBE1, "libdynprobe.so.7");
  dir.add(DYNFN_PROBE2, "libdynprobe.so");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LD_LIBRARY_PATH", dir.path.c_str(), 1);
    setenv(childDirVar, dir.path.c_str(), 1);
    // Runs this same program again, limited to this one test.
    execl("/proc/self/exe", "DynamicFnTest",
          "--gtest_filter=DynamicFnTest.NamesAreFoundThroughTheSearchPath", (char*)nullptr);
    // Reached only if execl fails. _exit skips destructors and exit handlers, which belong to the
    // parent, and 127 makes the check below fail.
    _exit(127);
  }
  // Waiting here also keeps the directory in place until the child has finished with it.
  EXPECT_EQ(testsupport::waitChild(pid), 0);
}

}  // namespace
