/*
 * Exercises the signal dispatcher by raising real signals and comparing the journal its callbacks
 * write. Signals are dispatched in two stages: raising one only makes it pending, and the
 * callbacks run later, from the manager's loop or a direct processRead. The cases cover callback
 * order, changes to the registrations during a dispatch, the mask and dispositions around a fork,
 * and the signal names. Callbacks can only be registered while a descriptor manager exists, so the
 * cases that register them create one first.
 */
#include "lib1/os/unix/SignalHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/lib1/io/support/SelectManager.h"
#include "tests/support/InChild.h"

namespace {

using os::SignalHandler;

// The dispatcher and signal dispositions are process-wide: every case runs
// in a forked child, whose gtest failures decide its exit status.
void inChild(const std::function<void()>& body)
{
  // A failed ASSERT inside body returns from body alone, so the child looks at gtest's failure
  // state afterwards and turns it into status 1, which the parent's check then reports. Leaving
  // through _exit keeps the child from going on with the remaining tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  EXPECT_EQ(testsupport::waitChild(pid), 0);
}

// Writes "name:SIGNAL" to a shared journal, then runs the optional hook, so a test can act from
// within a dispatch. The journal is held by pointer and must outlive the callback.
class Named : public SignalHandler::Callback {
public:
  Named(const char* name, std::vector<std::string>* journal) : name(name), journal(journal) {}
  void handleSignal(int signal) override
  {
    journal->push_back(std::string(name) + ":" + SignalHandler::signalName(signal));
    if (then)
      then();
  }

  const char* name;
  std::vector<std::string>* journal;
  std::function<void()> then;
};

bool hasDefaultAction(int signal)
{
  // A null new action makes sigaction a pure query, so the check itself changes nothing.
  struct sigaction act;
  sigaction(signal, nullptr, &act);
  return act.sa_handler == SIG_DFL;
}

TEST(SignalHandlerTest, CallbacksRunLastRegisteredFirstThroughTheManager)
{
  inChild([] {
    iotest::SelectManager mgr;
    std::vector<std::string> journal;
    Named a("A", &journal), b("B", &journal);
    SignalHandler& sh = SignalHandler::instance();
    sh.setHandler(SIGCHLD, &a, true);
    sh.setHandler(SIGCHLD, &b, true);
    // Both callbacks share one registered descriptor.
    ASSERT_EQ(mgr.registered.size(), 1u);
    // Read interest only, asked for once.
    EXPECT_EQ(mgr.interestCalls, 1);
    EXPECT_TRUE(mgr.interests.begin()->second.read);
    EXPECT_FALSE(mgr.interests.begin()->second.write);

    raise(SIGCHLD);
    ASSERT_TRUE(mgr.runUntil([&] { return journal.size() == 2; }));
    EXPECT_EQ(journal, (std::vector<std::string>{"B:SIGCHLD", "A:SIGCHLD"}));

    journal.clear();
    // Two signals raised before the loop runs are not merged: each gives its own round of B and A,
    // four entries in all.
    raise(SIGCHLD);
    raise(SIGCHLD);
    ASSERT_TRUE(mgr.runUntil([&] { return journal.size() == 4; }));
    EXPECT_EQ(journal,
              (std::vector<std::string>{"B:SIGCHLD", "A:SIGCHLD", "B:SIGCHLD", "A:SIGCHLD"}));

    // A signal without callbacks of its own reaches nobody.
    Named u("U", &journal);
    sh.setHandler(SIGUSR1, &u, true);
    journal.clear();
    raise(SIGUSR1);
    ASSERT_TRUE(mgr.runUntil([&] { return journal.size() == 1; }));
    EXPECT_EQ(journal, std::vector<std::string>{"U:SIGUSR1"});

    // The disposition belongs to the signal, not to one callback: it stays installed while B is
    // left and returns to the default with the last removal. SIGUSR1 still has its callback and is
    // unaffected.
    sh.setHandler(SIGCHLD, &a, false);
    EXPECT_FALSE(hasDefaultAction(SIGCHLD));
    sh.setHandler(SIGCHLD, &b, false);
    EXPECT_TRUE(hasDefaultAction(SIGCHLD));
    EXPECT_FALSE(hasDefaultAction(SIGUSR1));
  });
}

TEST(SignalHandlerTest, CallbacksMayChangeTheRegistrationsWhileCalled)
{
  inChild([] {
    iotest::SelectManager mgr;
    std::vector<std::string> journal;
    SignalHandler& sh = SignalHandler::instance();
    Named a("A", &journal), b("B", &journal), c("C", &journal);
    sh.setHandler(SIGUSR2, &a, true);
    sh.setHandler(SIGUSR2, &b, true);
    // B removes itself and A (which has not run yet for this signal) and
    // adds C, which runs from the next signal on.
    b.then = [&] {
      sh.setHandler(SIGUSR2, &b, false);
      sh.setHandler(SIGUSR2, &a, false);
      sh.setHandler(SIGUSR2, &c, true);
    };
    raise(SIGUSR2);
    // Called directly, without the manager's loop, so exactly one dispatch pass is observed.
    sh.processRead();
    EXPECT_EQ(journal, std::vector<std::string>{"B:SIGUSR2"});
    journal.clear();
    raise(SIGUSR2);
    sh.processRead();
    EXPECT_EQ(journal, std::vector<std::string>{"C:SIGUSR2"});
  });
}

TEST(SignalHandlerTest, MaskAroundFork)
{
  inChild([] {
    iotest::SelectManager mgr;
    std::vector<std::string> journal;
    Named a("A", &journal);
    SignalHandler& sh = SignalHandler::instance();
    sh.setHandler(SIGCHLD, &a, true);

    // The saved mask carries the state from blockSignals to restoreMask. Its maxSignal is the
    // highest signal with a registration, here SIGCHLD, and SIGUSR1, which has none, stays
    // unblocked.
    SignalHandler::SavedMask m;
    sh.blockSignals(&m);
    EXPECT_TRUE(m.blocked);
    EXPECT_EQ(m.maxSignal, SIGCHLD);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGCHLD), 1);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 0);

    pid_t pid = fork();
    if (pid == 0) {
      // Handlers are reset before the mask is restored; in the other order a signal could run the
      // inherited handler in the child. The child works on its own copy of m, so the parent's copy
      // still counts as blocked.
      sh.resetHandlers(&m);
      sh.restoreMask(&m);
      sigset_t childMask;
      sigprocmask(SIG_BLOCK, nullptr, &childMask);
      _exit(hasDefaultAction(SIGCHLD) && sigismember(&childMask, SIGCHLD) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    // The child's end arrives while SIGCHLD is blocked and is dispatched once
    // the mask is back.
    EXPECT_EQ(testsupport::waitStatus(pid), 0);
    // The signal is still pending in the kernel, so this call finds nothing to dispatch and must
    // return all the same.
    sh.processRead();
    EXPECT_TRUE(journal.empty());
    sh.restoreMask(&m);
    EXPECT_FALSE(m.blocked);
    ASSERT_TRUE(mgr.runUntil([&] { return !journal.empty(); }));
    EXPECT_EQ(journal, std::vector<std::string>{"A:SIGCHLD"});
    // A second restore changes nothing.
    sigprocmask(SIG_BLOCK, nullptr, &now);
    sh.restoreMask(&m);
    sigset_t after;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGCHLD), sigismember(&now, SIGCHLD));
  });
}

TEST(SignalHandlerTest, WithoutRegistrationsTheMaskIsLeftAlone)
{
  inChild([] {
    SignalHandler& sh = SignalHandler::instance();
    struct sigaction before;
    sigaction(SIGCHLD, nullptr, &before);
    SignalHandler::SavedMask m;
    sh.blockSignals(&m);
    // Zero means that no signal has a registration. The old mask is filled in even so, which lets
    // the loop compare it with the current one for signals 1 to 31.
    EXPECT_EQ(m.maxSignal, 0);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    for (int s = 1; s < 32; s++)
      EXPECT_EQ(sigismember(&now, s), sigismember(&m.oldMask, s)) << s;
    sh.resetHandlers(&m);
    sh.restoreMask(&m);
  });
}

TEST(SignalHandlerTest, RegistrationNeedsADescriptorManager)
{
  // No manager exists in this process, since the other cases create theirs in forked children;
  // that is what makes the assertion fire.
  struct Nop : SignalHandler::Callback {
    void handleSignal(int) override {}
  } nop;
  EXPECT_DEATH(SignalHandler::instance().setHandler(SIGUSR1, &nop, true),
               "Assertion 'fdMgr' failed.*SignalHandler requires an FdManager");
}

TEST(SignalHandlerTest, SignalNames)
{
  // The numbers follow Linux on x86. Names exist for 1 to 31, and the neighbours 0 and 32 as well
  // as -1 must give a null pointer.
  const struct {
    int number;
    const char* name;
  } cases[] = {{0, nullptr},         {1, "SIGHUP"},    {9, "SIGKILL"},
               {16, "SIGSTKFLT"},    {17, "SIGCHLD"},  {30, "SIGPWR"},
               {31, "SIGSYS"},       {32, nullptr},    {-1, nullptr}};
  for (const auto& c : cases) {
    const char* got = SignalHandler::signalName(c.number);
    if (c.name) {
      EXPECT_STREQ(got, c.name) << c.number;
    } else {
      EXPECT_EQ(got, nullptr) << c.number;
    }
  }
}

}  // namespace
