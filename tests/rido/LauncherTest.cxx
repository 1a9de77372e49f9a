// The launcher without a set-user-ID install: the entry point in-process,
// its helpers, the coprocess child's set-up, and the built executable started
// by root and by an ordinary user from a private directory.

#include "rido/Launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/os/unix/LaunchProcess.h"
#include "lib1/plat/Exception.h"
#include "rido/RootCoprocess.h"
#include "tests/rido/support/LauncherRun.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

using ridotest::Outcome;
using ridotest::RunSpec;
using testsupport::TempDir;

namespace {

// Used as both user and group ID, and as a plain number, so the tests need no account lookup.
const uid_t nobody = 65534;

// Installing root-owned files, giving directories away and starting programs as another user all
// need effective root; tests that do so skip themselves when this is false.
bool isRoot()
{
  return geteuid() == 0;
}

// A private directory that an ordinary user may enter, holding the build's
// launcher and (unless told otherwise) the stand-in core beside it.
struct Install {
  // Mode 0755 lets nobody reach the files inside. With withCore false the core path is still
  // filled in, though nothing exists there, so a test can put its own file in that place.
  explicit Install(bool withCore = true) : dir("/tmp", "rido-launch", 0755)
  {
    launcher = dir.path + "/Rido";
    core = dir.path + "/Rido-core";
    ridotest::installFile(ridotest::builtLauncher(), launcher, 0, 0, 0755);
    if (withCore)
      ridotest::installFile(ridotest::builtCore(), core, 0, 0, 0755);
  }

  // The first argument is the launcher's full path and args follow it, so {":3", "-geometry",
  // "800x600"} puts "800x600" at argv[3]. The group ID takes the same number as the user ID. Tests
  // change the returned copy for their special cases.
  RunSpec spec(std::vector<std::string> args, uid_t uid) const
  {
    RunSpec s;
    s.path = launcher;
    s.argv = {launcher};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {"PATH=/usr/bin:/bin"};
    s.uid = uid;
    s.gid = uid;
    return s;
  }

  TempDir dir;
  std::string launcher;
  std::string core;
};

// Compares whole lines, so a search for "argv[1]: :3" is not satisfied by "argv[1]: :30".
bool hasLine(const std::string& text, const std::string& line)
{
  for (const std::string& l : testsupport::splitLines(text)) {
    if (l == line)
      return true;
  }
  return false;
}

}  // namespace

TEST(LauncherMain, RefusesAnArgumentVectorWithoutAProgramName)
{
  // The kernel always gives a started program at least an empty first
  // argument, so only a direct call reaches these.
  struct Case {
    // The count and the pointer are varied separately: a count of 0 is refused even with a name
    // present, and a null first entry is refused even with a count of 4.
    int argc;
    bool nullFirst;
  } cases[] = {{0, true}, {0, false}, {1, true}, {4, true}};
  for (const Case& c : cases) {
    char name[] = "Rido";
    // Five slots keep index 4 in range for the largest count and leave a null there as terminator.
    char* argv[] = {c.nullFirst ? nullptr : name, nullptr, nullptr, nullptr, nullptr};
    testing::internal::CaptureStderr();
    int rv = launcherMain(c.argc, argv);
    EXPECT_EQ("Bad argv\n", testing::internal::GetCapturedStderr()) << c.argc;
    EXPECT_EQ(1, rv);
  }
}

TEST(MakeArgList, CopiesEveryStringUpToTheNull)
{
  std::vector<plat::String> args;
  char uid[] = "1000";
  // The closing null ends the variadic list and is not stored, which leaves four strings.
  makeArgList(args, "/opt/x/Rido", "-rootHelper", uid, "5", nullptr);
  // Changes the source after the call: a list that kept the pointer would now give "9000" at index
  // 2 instead of "1000".
  uid[0] = '9';
  ASSERT_EQ(4u, args.size());
  EXPECT_STREQ("/opt/x/Rido", args[0].get());
  EXPECT_STREQ("-rootHelper", args[1].get());
  EXPECT_STREQ("1000", args[2].get());
  EXPECT_STREQ("5", args[3].get());
  // Reuses the filled vector: a size of 1 shows that the earlier strings are replaced, where
  // appending would give 5.
  makeArgList(args, "only", nullptr);
  ASSERT_EQ(1u, args.size());
}

TEST(EnsureDir, CreatesOnlyWhatIsMissing)
{
  if (!isRoot())
    GTEST_SKIP() << "needs root to give the directory away";
  TempDir top("/tmp", "rido-ensure", 0755);
  // Under this mask a bare mkdir with 01777 would give only 01700, so the exact mode checked below
  // shows that the mask does not cut the requested one.
  mode_t before = umask(077);

  std::string fresh = top.path + "/fresh";
  ensureDir(fresh.c_str(), 01777, nobody, nobody);
  struct stat st;
  ASSERT_EQ(0, lstat(fresh.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(01777u, st.st_mode & 07777);
  EXPECT_EQ(nobody, st.st_uid);
  EXPECT_EQ(nobody, st.st_gid);
  // umask returns the mask it replaces, so this one call reads the current value and leaves 077 in
  // force for the rest of the test.
  EXPECT_EQ(077u, umask(077)) << "the caller's umask is restored";

  // An existing entry of any kind keeps its type, owner and mode.
  std::string existing = top.path + "/existing";
  ASSERT_EQ(0, mkdir(existing.c_str(), 0700));
  std::string plain = top.path + "/plain";
  FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  ASSERT_EQ(0, chmod(plain.c_str(), 0600));
  std::string dangling = top.path + "/dangling";
  std::string target = top.path + "/target";
  ASSERT_EQ(0, symlink(target.c_str(), dangling.c_str()));

  // The mode and owner asked for differ from what these entries have, so any change made to them
  // would show in the checks below.
  ensureDir(existing.c_str(), 01777, nobody, nobody);
  ensureDir(plain.c_str(), 01777, nobody, nobody);
  ensureDir(dangling.c_str(), 01777, nobody, nobody);
  // With its parent missing this directory cannot be made; the call has to return normally, since
  // an exception would fail the test.
  ensureDir((top.path + "/missing/parent").c_str(), 01777, nobody, nobody);

  ASSERT_EQ(0, lstat(existing.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  ASSERT_EQ(0, lstat(plain.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // lstat looks at the link itself; stat would follow it to the missing target and fail.
  ASSERT_EQ(0, lstat(dangling.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(0, lstat(target.c_str(), &st)) << "nothing is made through a symbolic link";
  umask(before);
}

TEST(RootCoprocessTz, KeepsOnlyNamesInsideTheTimeZoneDatabase)
{
  // A leading colon does not affect the verdict. An absolute path is refused, as is a ".."
  // component anywhere, even at the end; "..x" is an ordinary name that merely begins with dots.
  struct Case {
    const char* value;
    bool kept;
  } cases[] = {
      {"Europe/Berlin", true},
      {":Europe/Berlin", true},
      {"UTC", true},
      {"EST5EDT,M3.2.0,M11.1.0", true},
      {"", true},
      {"..x/y", true},
      {"/etc/shadow", false},
      {":/etc/shadow", false},
      {"../../etc/shadow", false},
      {"Europe/../../../etc/shadow", false},
      {":..", false},
      {"a/..", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.kept, RootCoprocess::isSafeTz(c.value)) << c.value;
}

// The child's umask, IDs and sorted environment as the program executed
// after the set-up prints them.
static std::string runAfterSetUp(const char* tz)
{
  int answer[2];
  // Close-on-exec keeps the shell started below from holding the write end. If the pipe cannot be
  // made, the empty result fails the caller's comparison.
  if (pipe2(answer, O_CLOEXEC) != 0)
    return "";
  // The environment and mask are changed in a child, so the test process keeps its own. The child
  // has ended by the time its status is known, so its answer must fit in the pipe's buffer, as
  // these few short lines do.
  int status = testsupport::runInChild([&] {
    close(answer[0]);
    clearenv();
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    setenv("LC_MESSAGES", "es_ES.UTF-8", 1);
    setenv("TZ", tz, 1);
    setenv("LD_PRELOAD", "/nonexistent/evil.so", 1);
    setenv("LD_LIBRARY_PATH", "/tmp/evil", 1);
    setenv("GCONV_PATH", "/tmp/evil", 1);
    setenv("LOCPATH", "/tmp/evil", 1);
    setenv("NLSPATH", "/tmp/evil/%N", 1);
    setenv("ROOT_COPROCESS_FD", "7", 1);
    setenv("PATH", "/tmp/evil:/usr/bin:/bin", 1);
    // With an empty mask here, the 0022 that the caller expects can only come from the set-up.
    umask(0);
    RootCoprocess setUp;
    // The tools are named by full path because PATH is not among the variables that come through;
    // umask is built into the shell.
    os::LaunchProcess launch(
        {"/bin/sh", "-c", "umask; /usr/bin/id -u; /usr/bin/id -g; /usr/bin/env | /usr/bin/sort"},
        0);
    // The callback and the redirection must both be in place before start. The launch holds only a
    // pointer to setUp, which is therefore declared first and outlives it.
    launch.callback = &setUp;
    int childOut = 1;
    int out = launch.redirectPipe(0, &childOut);
    launch.start();
    std::string text;
    char buf[1024];
    ssize_t n;
    // Reads to the end of the stream before waiting, since a child blocked on a full pipe would
    // never exit.
    while ((n = read(out, buf, sizeof(buf))) > 0)
      text.append(buf, static_cast<size_t>(n));
    close(out);
    int st = -1;
    EXPECT_TRUE(launch.wait(&st, -1));
    EXPECT_EQ(0, st);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(answer[1], text.data(), text.size()));
    close(answer[1]);
  });
  // The parent's own write end must be closed, or the read loop below would never see the end of
  // the stream.
  close(answer[1]);
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = read(answer[0], buf, sizeof(buf))) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(answer[0]);
  EXPECT_EQ(0, status);
  return text;
}

TEST(RootCoprocess, ChildRunsAsRootWithTheLocaleVariablesAlone)
{
  if (!isRoot())
    GTEST_SKIP() << "the set-up becomes root";
  struct Case {
    const char* tz;
    bool tzKept;
  } cases[] = {
      {":Europe/Berlin", true}, {"/etc/shadow", false}, {"Etc/../../../etc/shadow", false}};
  for (const Case& c : cases) {
    std::string text = runAfterSetUp(c.tz);
    // The mask and the two IDs come first, in the order the shell prints them; the variables
    // follow sorted, so TZ belongs last.
    std::vector<std::string> expected = {
        "0022", "0", "0", "LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=es_ES.UTF-8"};
    // An accepted value comes through unchanged, colon included: "TZ=:Europe/Berlin".
    if (c.tzKept)
      expected.push_back(std::string("TZ=") + c.tz);
    std::vector<std::string> lines = testsupport::splitLines(text);
    // The shell adds its own PWD (and perhaps more); none of the caller's
    // other variables may come through.
    std::vector<std::string> filtered;
    for (const std::string& l : lines) {
      if (l.compare(0, 4, "PWD=") != 0 && l.compare(0, 6, "SHLVL=") != 0 &&
          l.compare(0, 2, "_=") != 0)
        filtered.push_back(l);
    }
    EXPECT_EQ(expected, filtered) << text;
  }
}

TEST(RootCoprocess, FailureToBecomeRootIsReportedToTheLauncher)
{
  if (!isRoot())
    GTEST_SKIP() << "needs a root test run to drop from";
  // Giving up all three IDs cannot be undone, so it happens in a child and the later tests still
  // run as root.
  int status = testsupport::runInChild([] {
    // The group goes first: once the user IDs are dropped, the process may no longer change its
    // group.
    ASSERT_EQ(0, setresgid(nobody, nobody, nobody));
    ASSERT_EQ(0, setresuid(nobody, nobody, nobody));
    RootCoprocess setUp;
    os::LaunchProcess launch({"/bin/true"}, 0);
    launch.callback = &setUp;
    try {
      // The set-up fails in the process about to execute the program, yet the error surfaces here
      // as an exception carrying that step's error number and name.
      launch.start();
      ADD_FAILURE() << "the child was executed";
    } catch (plat::SystemException& e) {
      EXPECT_EQ(EPERM, e.error);
      // Dropping the caller's groups is the first step that needs root.
      EXPECT_EQ(0, std::strncmp(e.text, "setgroups", 9)) << e.text;
    }
  });
  EXPECT_EQ(0, status);
}

// The built executable, not set-user-ID, from a private directory.

TEST(LauncherRun, OrdinaryAndRootStartsExecuteTheCoreDirectly)
{
  if (!isRoot())
    GTEST_SKIP() << "installs root-owned copies and runs them as another user";
  Install install;
  // The cast gives both list elements the same type, without which the loop's list could not be
  // deduced.
  for (uid_t uid : {nobody, static_cast<uid_t>(0)}) {
    Outcome o = ridotest::runToEnd(install.spec({":3", "-geometry", "800x600"}, uid));
    EXPECT_EQ(0, o.status) << o.err;
    std::string ids = std::to_string(uid);
    // The core receives its own path as first argument, while the remaining arguments keep their
    // positions.
    EXPECT_TRUE(hasLine(o.out, "argv[0]: " + install.core)) << o.out;
    EXPECT_TRUE(hasLine(o.out, "argv[1]: :3")) << o.out;
    EXPECT_TRUE(hasLine(o.out, "argv[3]: 800x600")) << o.out;
    EXPECT_TRUE(hasLine(o.out, "uid: real " + ids + " effective " + ids + " saved " + ids))
        << o.out;
    EXPECT_TRUE(hasLine(o.out, "link: none")) << "no coprocess: " << o.out;
    EXPECT_TRUE(hasLine(o.out, "ROOT_COPROCESS_FD: unset")) << o.out;
  }
}

TEST(LauncherRun, FailuresBeforeTheExec)
{
  if (!isRoot())
    GTEST_SKIP() << "installs root-owned copies and runs them as another user";
  Install install;
  Install noCore(false);
  Install badCore(false);
  // Mode 0644 has no execute bit for anyone, so the file exists but cannot be started.
  ridotest::installFile(ridotest::builtCore(), badCore.core, 0, 0, 0644);

  struct Case {
    const char* what;
    RunSpec spec;
    const char* err;
  };
  std::vector<Case> cases;
  // Descriptor 2 is left out because these cases compare the message on standard error; it has its
  // own check at the end.
  for (int fd : {0, 1}) {
    RunSpec s = install.spec({}, nobody);
    s.closeStd = {fd};
    cases.push_back({"closed standard descriptor", s, "stdio not initialised\n"});
  }
  cases.push_back(
      {"no core", noCore.spec({}, nobody), "Rido-core does not exist or is not executable\n"});
  cases.push_back({"core not executable", badCore.spec({}, nobody),
                   "Rido-core does not exist or is not executable\n"});
  // The launcher is still started by its real path, but its first argument has no slash and PATH
  // leads nowhere, so it cannot find its own directory, although a good core lies there.
  RunSpec lost = install.spec({}, nobody);
  lost.argv[0] = "no-such-program";
  lost.env = {"PATH=/nonexistent"};
  cases.push_back({"own path not found", lost, "Rido-core does not exist or is not executable\n"});
  // The arguments are well formed, so the caller's identity alone causes the refusal. The
  // bad-argument cases below run as root to get past that check.
  cases.push_back({"rootHelper by an ordinary user",
                   install.spec({"-rootHelper", "1000", "5"}, nobody),
                   "Must be fully root in rootHelper\n"});
  for (const char* uidText : {"abc", "0"}) {
    cases.push_back({"bad rootHelper user ID", install.spec({"-rootHelper", uidText, "5"}, 0),
                     "Bad args to rootHelper\n"});
  }
  cases.push_back({"bad rootHelper descriptor", install.spec({"-rootHelper", "1000", "x"}, 0),
                   "Bad args to rootHelper\n"});
  // 200 is a well-formed number and passes the argument check; it fails only when used, because no
  // such descriptor is open.
  cases.push_back({"closed rootHelper descriptor", install.spec({"-rootHelper", "1000x", "200"}, 0),
                   "setInheritable: Bad file descriptor (9)\n"});

  for (const Case& c : cases) {
    Outcome o = ridotest::runToEnd(c.spec);
    EXPECT_EQ(1, o.status) << c.what;
    EXPECT_EQ(c.err, o.err) << c.what;
    // The core prints its report on standard output, so empty output shows that it did not run.
    EXPECT_EQ("", o.out) << c.what;
  }

  // With standard error closed the message has nowhere to go; the status
  // still tells.
  RunSpec noErr = install.spec({}, nobody);
  noErr.closeStd = {2};
  EXPECT_EQ(1, ridotest::runToEnd(noErr).status);
}

TEST(LauncherRun, FindsItselfAndTheCoreThroughPathAndSymbolicLinks)
{
  if (!isRoot())
    GTEST_SKIP() << "installs root-owned copies and runs them as another user";
  Install install;
  // Found through PATH under its bare name.
  RunSpec viaPath = install.spec({":1"}, nobody);
  viaPath.argv[0] = "Rido";
  // The useless first entry makes the search go on to the second.
  viaPath.env = {"PATH=/nonexistent:" + install.dir.path};
  Outcome o = ridotest::runToEnd(viaPath);
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_TRUE(hasLine(o.out, "argv[0]: " + install.core)) << o.out;

  // A core that is a symbolic link is executed at its target, which is
  // also its first argument.
  TempDir other("/tmp", "rido-launch", 0755);
  std::string launcher = other.path + "/Rido";
  std::string realCore = other.path + "/real-core";
  ridotest::installFile(ridotest::builtLauncher(), launcher, 0, 0, 0755);
  ridotest::installFile(ridotest::builtCore(), realCore, 0, 0, 0755);
  // The link's target is relative to the link's directory, yet the core's first argument is
  // expected to be the full path.
  ASSERT_EQ(0, symlink("real-core", (other.path + "/Rido-core").c_str()));
  RunSpec linked = install.spec({}, nobody);
  linked.path = launcher;
  linked.argv = {launcher};
  o = ridotest::runToEnd(linked);
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_TRUE(hasLine(o.out, "argv[0]: " + realCore)) << o.out;

  // "-rootHelper" with a wrong number of arguments is passed on.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-rootHelper", "1000"},
        std::vector<std::string>{"-rootHelper", "1000", "5", "6"}}) {
    o = ridotest::runToEnd(install.spec(args, nobody));
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_TRUE(hasLine(o.out, "argv[1]: -rootHelper")) << o.out;
    // The core's path takes index 0, so the last argument sits at args.size(): "1000" at argv[2]
    // for two arguments, "6" at argv[4] for four.
    EXPECT_TRUE(hasLine(o.out, "argv[" + std::to_string(args.size()) + "]: " + args.back()))
        << o.out;
  }
}
