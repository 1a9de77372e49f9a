// The failure blacklist in /var/run/roridivez-auth, with a user ID of this
// test's own, in a run directory private to the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/svr/unix/UpcWithBlacklist.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"

using testsupport::LogCapture;
using testsupport::testLogger;

namespace {

// An inner check with a fixed answer that counts its calls.
class FixedCheck : public svr::UserPasswdCheck {
public:
  explicit FixedCheck(bool answer) : answer(answer), calls(0), throws(false) {}
  bool check(char*& user, const char*) override
  {
    calls++;
    if (throws)
      throw plat::Exception("inner failure");
    if (answer) {
      delete[] user;
      user = plat::strDup("canonical");
    }
    return answer;
  }
  bool answer;
  int calls;
  bool throws;
};

class BlacklistSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
    file.reset(new svrtest::FailureFile());
  }

  // One check; 1 accepted, 0 refused, -1 blacklisted, -2 other error.
  int attempt(svr::UserPasswdCheck& inner, const char* user = "someone")
  {
    svr::UpcWithBlacklist blacklist(file->uid, &inner);
    char* name = plat::strDup(user);
    int result;
    try {
      result = blacklist.check(name, "pw") ? 1 : 0;
    } catch (rfb::AuthFailure& e) {
      lastFailure = e;
      result = -1;
    } catch (plat::Exception&) {
      result = -2;
    }
    delete[] name;
    return result;
  }

  std::unique_ptr<svrtest::FailureFile> file;
  rfb::ConnClose lastFailure;
};

// The second of the clock that the blacklist reads.
time_t wallSecond()
{
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

}  // namespace

TEST_F(BlacklistSystemTest, TenFailuresRefuseTheEleventh)
{
  FixedCheck wrong(false);
  for (int i = 1; i <= 10; i++) {
    EXPECT_EQ(attempt(wrong), 0);
    EXPECT_EQ(file->size(), i);
  }
  LogCapture capture("*:test:110");
  FixedCheck right(true);
  EXPECT_EQ(attempt(right, "other user"), -1);
  EXPECT_EQ(right.calls, 0);
  EXPECT_STREQ(lastFailure.text, "Too many security failures");
  EXPECT_STREQ(lastFailure.type, "AuthFailure");
  EXPECT_EQ(lastFailure.flags, 13);
  EXPECT_EQ(file->size(), 10);
  bool logged = false;
  for (const auto& l : testLogger().lines) {
    if (l.logName == "UpcWithBlacklist" && l.level == 10 &&
        std::regex_match(l.text, std::regex("Blacklist active: last attempt [01]s ago")))
      logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(BlacklistSystemTest, AgeDecides)
{
  struct Case {
    int bytes;
    int age;
    int result;        // of a correct check
    long long after;   // file size afterwards
  } cases[] = {
      {10, 59, -1, 10},  // still armed
      {10, 60, 1, 0},    // removed, then a new count: one byte added, taken back
      {30, 600, 1, 0},
      {9, 5, 1, 9},      // not armed
      {10, -30, -1, 10}, // a time in the future counts as recent
      {5, 120, 1, 0},    // old files go whatever their size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.age) + "s");
    // The blacklist subtracts the file's whole-second time from the clock.
    // A try counts only when no second began between setting the time and
    // the check: the age seen is then c.age and a fraction, however slowly
    // the machine runs.
    bool judged = false;
    for (int tries = 0; tries < 50 && !judged; tries++) {
      LogCapture capture("*:test:110");
      file->fill(c.bytes);
      time_t second = wallSecond();
      file->setAge(c.age, second);
      FixedCheck right(true);
      int result = attempt(right);
      if (wallSecond() != second)
        continue;
      judged = true;
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(file->size(), c.after);
      if (c.age == 59) {
        EXPECT_TRUE(svrtest::contains(testLogger().textsOf("UpcWithBlacklist"),
                                      "Blacklist active: last attempt 59s ago"));
      }
    }
    EXPECT_TRUE(judged) << "every try straddled a second";
  }
}

TEST_F(BlacklistSystemTest, SuccessTakesOnlyItsOwnByteBack)
{
  FixedCheck wrong(false), right(true);
  for (int i = 0; i < 5; i++)
    attempt(wrong);
  EXPECT_EQ(attempt(right), 1);
  EXPECT_EQ(file->size(), 5);

  // The inner check's user name reaches the caller.
  svr::UpcWithBlacklist blacklist(file->uid, &right);
  char* name = plat::strDup("login");
  EXPECT_TRUE(blacklist.check(name, "pw"));
  EXPECT_STREQ(name, "canonical");
  delete[] name;

  // An error counts as a failure and passes on.
  FixedCheck failing(true);
  failing.throws = true;
  EXPECT_EQ(attempt(failing), -2);
  EXPECT_EQ(file->size(), 6);
}

TEST_F(BlacklistSystemTest, DirectoryIsPrivate)
{
  // The run directory is this test's own (see FailureFile): the blacklist
  // makes its directory, and narrows one that others may read.
  const char* dir = "/var/run/roridivez-auth";
  struct stat st;
  ASSERT_NE(stat(dir, &st), 0) << "the private run directory is not empty";
  FixedCheck wrong(false);
  attempt(wrong);
  ASSERT_EQ(stat(dir, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ASSERT_EQ(chmod(dir, 0755), 0);
  attempt(wrong);
  ASSERT_EQ(stat(dir, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(file->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(BlacklistSystemTest, ConcurrentFailuresAreAllCounted)
{
  const int n = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      // Wait until every child is ready, so that they run at once.
      if (read(gate[0], &c, 1) != 0)
        _exit(3);
      FixedCheck wrong(false);
      _exit(attempt(wrong) == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children)
    EXPECT_EQ(testsupport::waitChild(pid), 0);
  EXPECT_EQ(file->size(), n);
}

TEST_F(BlacklistSystemTest, ANearlyFullCountLetsOnlyOneOfManyChecksAtOnceThrough)
{
  // Nine bytes: the next attempt is the last one allowed, however many
  // coprocesses of the user check at the same moment.
  file->fill(9);
  const int n = 8;
  int gate[2], reached[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(reached), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      close(reached[0]);
      char c;
      if (read(gate[0], &c, 1) != 0)
        _exit(3);
      // The inner check says that it ran, and takes its time, as a real
      // password check does.
      class Reporting : public svr::UserPasswdCheck {
      public:
        explicit Reporting(int fd) : fd(fd) {}
        bool check(char*&, const char*) override
        {
          if (write(fd, "x", 1) != 1)
            _exit(4);
          usleep(100000);
          return false;
        }
        int fd;
      } inner(reached[1]);
      int result = attempt(inner);
      _exit(result == 0 || result == -1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(reached[1]);
  // Every child is waiting at the gate: closing it starts them together.
  close(gate[1]);
  for (pid_t pid : children)
    EXPECT_EQ(0, testsupport::waitChild(pid));
  std::string got;
  char buf[16];
  ssize_t k;
  while ((k = read(reached[0], buf, sizeof(buf))) > 0)
    got.append(buf, static_cast<size_t>(k));
  close(reached[0]);
  EXPECT_EQ("x", got) << "inner checks that ran";
  EXPECT_EQ(file->size(), 10);
}

TEST_F(BlacklistSystemTest, TheCountIsNeverReachedThroughALink)
{
  // A link at the count file's name is refused, and the file it names is
  // left alone.
  file->fill(0);
  std::string target = file->path + ".target";
  testsupport::writeFile(target, "keep");
  ASSERT_EQ(0, unlink(file->path.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), file->path.c_str()));
  FixedCheck right(true);
  EXPECT_EQ(attempt(right), -2);
  EXPECT_EQ(right.calls, 0);
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(4, st.st_size);
  unlink(target.c_str());
}
