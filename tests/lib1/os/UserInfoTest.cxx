/*
 * Tests account lookup, the switch to another user and the start of programs as that user.
 * Looked-up entries feed the switch, and the switch in turn precedes the exec, so the cases build
 * up in that order. Steps that change IDs or mounts run in child processes and report back as text
 * or exit status, which leaves the test process itself as root. The expected results rely on
 * starting as root and on an account with user ID 65534.
 */
#include "lib1/os/unix/UserInfo.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib1/plat/Exception.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

namespace {

const uid_t nobody = 65534;

// Turns a lookup into one line: whether it was found, the name and the ID, or the exception's type
// and text.
std::string lookupText(const char* name, uid_t uid)
{
  try {
    os::UserInfo info;
    info.lookup(name, uid);
    return std::string(info.found ? "found " : "not found ") + info.pw.pw_name + " " +
           std::to_string(info.pw.pw_uid);
  } catch (plat::Exception& e) {
    return std::string(e.type) + ": " + e.text;
  }
}

TEST(UserInfoTest, LookupByNameAndUid)
{
  // A given name decides and the ID is ignored: 12345 plays no part here. Nor is the ID a
  // fallback, as the unknown name below fails although user 0 exists.
  EXPECT_EQ(lookupText("root", 12345), "found root 0");
  EXPECT_EQ(lookupText(nullptr, 0), "found root 0");
  EXPECT_EQ(lookupText("ostest-no-such-user", 0),
            "System: getpwnam(ostest-no-such-user): account not found");
  EXPECT_EQ(lookupText(nullptr, 3999999), "System: getpwuid(3999999): account not found");

  plat::String name;
  os::UserInfo::userName(name, 0);
  EXPECT_STREQ(name.get(), "root");
}

TEST(UserInfoTest, LongEntryGrowsTheBuffer)
{
  // A password file of our own in a private mount namespace: one account
  // whose entry needs more than 1024 bytes, with an empty shell.
  testsupport::TempDir dir;
  // A 3000-byte field cannot fit in 2048 bytes, so the buffer has to grow past that; the test
  // expects 4096, the next power of two.
  std::string gecos(3000, 'g');
  testsupport::writeFile(dir.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n"
                                        "longgecos:x:4242:4242:" + gecos +
                                            ":/nonexistent/home:\n");
  std::string passwd = dir.file("passwd");
  std::string result = testsupport::inChild([&passwd] {
    if (!testsupport::enterPrivateMountNamespace() || !testsupport::bindFile(passwd.c_str(), "/etc/passwd"))
      return std::string("no private mounts");
    os::UserInfo info;
    info.lookup("longgecos", 0);
    std::string out = std::to_string(info.buf.length) + " " + std::to_string(info.pw.pw_uid) + " " +
                      std::to_string(strlen(info.pw.pw_gecos)) + " '" + info.pw.pw_shell + "'";
    // The same object is used again, now by ID. The first results are already copied into out,
    // because this lookup overwrites the entry.
    info.lookup(nullptr, 4242);
    out += std::string(" ") + info.pw.pw_name;
    return out;
  });
  if (result == "no private mounts")
    GTEST_SKIP() << "mount namespaces are not available";
  EXPECT_EQ(result, "4096 4242 3000 '' longgecos");

  // The account's empty shell becomes /bin/sh for a program started as it.
  chmod(dir.path.c_str(), 0777);
  std::string out = dir.file("out");
  result = testsupport::inChild([&passwd, &out] {
    if (!testsupport::enterPrivateMountNamespace() || !testsupport::bindFile(passwd.c_str(), "/etc/passwd"))
      return std::string("no private mounts");
    // The shell started as the account records its own view of the environment and user ID, which
    // the test reads back from the file.
    std::string script = "echo \"$USER $SHELL $HOME $(id -u)\" > " + out;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    os::execAsUser(4242, false, const_cast<char**>(argv));
    return std::string("returned");
  });
  // A successful exec replaces the child before the lambda can return, so no text comes back;
  // "returned" would mean that the program was not started.
  EXPECT_EQ(result, "");
  EXPECT_EQ(testsupport::readFile(out), "longgecos /bin/sh /nonexistent/home 4242\n");
}

// Each statement below runs in a child of its own, so a changed ID does not carry over to the next
// one. Where both are changed, the group goes first: once the user ID is 1000, the process no
// longer has the right to change its group.
TEST(UserInfoTest, CheckIds)
{
  // All three user IDs equal: returns, and gid -1 skips the groups.
  EXPECT_EXIT(
      {
        if (setresgid(1000, 1000, 1000) == 0 && setresuid(1000, 1000, 1000) == 0)
          os::checkIds(1000, (gid_t)-1);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  // Root that kept its saved user ID has not dropped anything.
  EXPECT_DEATH(
      {
        if (setresuid(1000, 1000, 0) == 0)
          os::checkIds(1000, (gid_t)-1);
      },
      "Unexpected uid");
  // Still root here, so a demand for user 1000 must end the process.
  EXPECT_DEATH(os::checkIds(1000, (gid_t)-1), "Unexpected uid");
  // Status 7 shows that checkIds returned, as a refusal exits with 1 in the group case below. The
  // empty pattern puts no condition on the error output.
  EXPECT_EXIT(
      {
        os::checkIds(0, 0);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  // Only the group is changed, so the user check passes and the group check is the one that ends
  // the process.
  EXPECT_EXIT(
      {
        if (setresgid(1000, 1000, 1000) == 0)
          os::checkIds(0, 0);
        _exit(7);
      },
      ::testing::ExitedWithCode(1), "Unexpected gid");
}

TEST(UserInfoTest, SwitchTo)
{
  std::string result = testsupport::inChild([] {
    os::UserInfo info;
    info.lookup(nullptr, nobody);
    info.switchTo(false);
    // The supplementary groups are counted as well, since a switched process that kept root's
    // groups would keep their access rights.
    gid_t groups[8];
    int n = getgroups(8, groups);
    return std::to_string(getuid()) + " " + std::to_string(geteuid()) + " " +
           std::to_string(getgid()) + " " + std::to_string(n);
  });
  // The expected group is that of "nogroup" where the system has one, otherwise the number equal
  // to the user ID. The final 1 is the count of supplementary groups.
  EXPECT_EQ(result, std::to_string(nobody) + " " + std::to_string(nobody) + " " +
                        std::to_string(getgrnam("nogroup") ? getgrnam("nogroup")->gr_gid : nobody) +
                        " 1");

  // The second form keeps the entry's group as the only one.
  result = testsupport::inChild([] {
    os::UserInfo info;
    info.lookup(nullptr, nobody);
    // Copied before the switch, so the comparison uses the group as looked up.
    gid_t wanted = info.pw.pw_gid;
    info.switchTo();
    gid_t groups[8];
    int n = getgroups(8, groups);
    return std::to_string(n == 1 && groups[0] == wanted) + " " + std::to_string(getuid());
  });
  EXPECT_EQ(result, "1 " + std::to_string(nobody));

  // A process that may not change its identity ends with the call's error.
  EXPECT_EXIT(
      {
        os::UserInfo info;
        info.lookup(nullptr, 0);
        if (setresgid(nobody, nobody, nobody) == 0 && setresuid(nobody, nobody, nobody) == 0)
          info.switchTo(false);
        _exit(7);
      },
      ::testing::ExitedWithCode(1), "setgid\\(\\): Operation not permitted");
}

TEST(UserInfoTest, SelinuxAndAuditStepsAreQuietWithoutThem)
{
  // Neither SELinux nor libaudit is active here: both steps do nothing.
  EXPECT_EXIT(
      {
        os::setSelinuxExecContext("root");
        os::UserInfo info;
        info.lookup(nullptr, 0);
        info.setLoginUid();
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(UserInfoTest, ExecAsUser)
{
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  // The script runs as the other user, which must be able to create its output file in this
  // directory.
  chmod(dir.path.c_str(), 0777);
  std::string result = testsupport::inChild([&out] {
    std::string script = "echo \"$USER $LOGNAME $LOGIN $HOME $SHELL $(id -u) $(pwd)\" > " + out;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    os::execAsUser(nobody, false, const_cast<char**>(argv));
    return std::string("returned");
  });
  EXPECT_EQ(result, "");
  os::UserInfo info;
  info.lookup(nullptr, nobody);
  // The name appears three times, for USER, LOGNAME and LOGIN. The working directory at the end of
  // the output is not compared, only the text before it; the blank after the ID keeps a longer
  // number from matching.
  std::string expected = std::string(info.pw.pw_name) + " " + info.pw.pw_name + " " +
                         info.pw.pw_name + " " + info.pw.pw_dir + " " + info.pw.pw_shell + " " +
                         std::to_string(nobody) + " ";
  std::string written = testsupport::readFile(out);
  EXPECT_EQ(written.substr(0, expected.size()), expected);

  // A failed exec must surface as an exception that names the program, not as a return to the
  // caller, who would then go on running as the other user.
  result = testsupport::inChild([] {
    const char* argv[] = {"/nonexistent/program", nullptr};
    os::execAsUser(nobody, false, const_cast<char**>(argv));
    return std::string("returned");
  });
  EXPECT_EQ(result, "exception: execv(/nonexistent/program): No such file or directory (2)");
}

}  // namespace
