// The listener of the system log that the svr tests share with each other and
// with another run beside them: one holds /dev/log, the others' children
// bind their own over it in private namespaces.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/InChild.h"

namespace {

bool exists(const char* path)
{
  struct stat st;
  return lstat(path, &st) == 0;
}

TEST(SyslogListenerSystemTest, TheFirstListenerFinishingLeavesTheSecondsInPlace)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: /dev/log and mount namespaces";
  bool machineHasIt = exists("/dev/log");

  // The first listener, in a process of its own as another run's test is.
  testsupport::PipeSignal firstListens, firstMayGo;
  pid_t first = testsupport::forkChild([&] {
    svrtest::SyslogListener held;
    firstListens.give();
    return firstMayGo.take() ? 0 : 3;
  });
  ASSERT_GT(first, 0);
  ASSERT_TRUE(firstListens.take()) << "the first listener did not start";
  {
    svrtest::SyslogListener second;
    EXPECT_FALSE(second.atDevLog);
    // A child of the second listener's test logs after the first has
    // finished.
    testsupport::PipeSignal childBound, childMayLog;
    pid_t child = testsupport::forkChild([&] {
      second.enterPrivateLog();
      childBound.give();
      if (!childMayLog.take())
        return 3;
      openlog("rdvtest-shared", LOG_PID, LOG_AUTHPRIV);
      syslog(LOG_NOTICE, "after the first listener finished");
      closelog();
      return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(childBound.take()) << "the child did not start";

    firstMayGo.give();
    EXPECT_EQ(0, testsupport::waitChild(first));
    EXPECT_TRUE(exists("/dev/log")) << "removed while the second listener's child is bound over it";
    childMayLog.give();
    EXPECT_EQ(0, testsupport::waitChild(child));
    EXPECT_TRUE(svrtest::anyContains(second.records(), "after the first listener finished"));
  }
  // The second removed the socket that the first left for it.
  EXPECT_EQ(machineHasIt, exists("/dev/log"));
}

TEST(SyslogListenerSystemTest, TheHolderFinishingLastLeavesTheMachineAsItWas)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: /dev/log";
  bool machineHasIt = exists("/dev/log");
  {
    svrtest::SyslogListener first;
    svrtest::SyslogListener second;
  }
  EXPECT_EQ(machineHasIt, exists("/dev/log"));
}

}  // namespace
