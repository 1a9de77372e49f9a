/*
 * Checks the base FdManager without real polling: the tests put handlers into its queues by hand,
 * call processReady for one pass and compare the order of calls that Recorder wrote to a journal.
 * They also cover the per-thread stack of current managers, timers that fall due, and what
 * handlers see when a manager is destroyed. Handlers are registered by pointer, so each must be
 * unregistered or outlive its manager.
 */
#include "lib1/io/FdManager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "lib1/io/FdHandler.h"
#include "lib1/plat/Timer.h"

namespace {

// Records every call it receives as "<name>.<call>" in a shared journal.
class Recorder : public io::FdHandler {
public:
  Recorder(const char* name, std::vector<std::string>* journal) : name(name), journal(journal) {}

  void processRead() override
  {
    note("read");
    if (onRead)
      onRead(this);
  }
  void processWrite() override { note("write"); }
  void emptyHook() override { note("other"); }
  void fdManagerGone() override { note("gone"); }

  void note(const char* what) { journal->push_back(std::string(name) + "." + what); }

  const char* name;
  std::vector<std::string>* journal;
  // A plain function pointer, so the lambdas assigned to it cannot capture anything. They reach
  // the manager through mgr, which has to be set before the pass.
  void (*onRead)(Recorder*) = nullptr;
  io::FdManager* mgr = nullptr;
};

TEST(FdManagerTest, CurrentFollowsConstructionAndNesting)
{
  // A thread of its own, which has no timer manager yet.
  std::thread t([] {
    EXPECT_EQ(io::FdManager::current(), nullptr);
    {
      io::FdManager outer(false);
      EXPECT_EQ(io::FdManager::current(), &outer);
      EXPECT_EQ(outer.previous, nullptr);
      {
        io::FdManager inner(true);
        EXPECT_EQ(io::FdManager::current(), &inner);
        EXPECT_EQ(inner.previous, &outer);
      }
      EXPECT_EQ(io::FdManager::current(), &outer);
    }
    EXPECT_EQ(io::FdManager::current(), nullptr);
  });
  t.join();
  // Strictly per thread.
  EXPECT_EQ(io::FdManager::current(), nullptr);
}

TEST(FdManagerTest, PassRunsQueuesInOrderAndQueuedWorkWaits)
{
  std::vector<std::string> journal;
  io::FdManager mgr(true);
  Recorder a("a", &journal), b("b", &journal);
  mgr.registerHandler(&a, true);
  mgr.registerHandler(&b, true);
  // Queued in the reverse of the expected order, which shows that a pass runs other, read and
  // write in its own order and not in that of insertion.
  mgr.pendingWrite.insert(&a);
  mgr.pendingRead.insert(&a);
  mgr.pendingOther.insert(&b);
  // Work queued during a pass belongs to the next pass.
  a.mgr = &mgr;
  // The first pass must log a single "a.read", although the handler queues itself again while it
  // runs; the second pass then delivers that queued read.
  a.onRead = [](Recorder* self) { self->mgr->pendingRead.insert(self); };
  mgr.processReady();
  EXPECT_EQ(journal, (std::vector<std::string>{"b.other", "a.read", "a.write"}));
  journal.clear();
  a.onRead = nullptr;
  mgr.processReady();
  EXPECT_EQ(journal, std::vector<std::string>{"a.read"});
  // Both recorders were declared after mgr and are destroyed before it, so they must be
  // unregistered here or the manager's destructor would call dead objects.
  mgr.registerHandler(&a, false);
  mgr.registerHandler(&b, false);
}

TEST(FdManagerTest, LostInterestAndUnregistrationStopQueuedCalls)
{
  std::vector<std::string> journal;
  io::FdManager mgr(true);
  Recorder a("a", &journal), b("b", &journal);
  mgr.registerHandler(&a, true);
  mgr.registerHandler(&b, true);

  mgr.pendingRead.insert(&a);
  mgr.pendingWrite.insert(&a);
  mgr.pendingOther.insert(&a);
  mgr.workRead.insert(&a);
  // The base manager can honour every interest but `other`.
  EXPECT_TRUE(mgr.setInterest(&a, false, false, false, false, false));
  // Refused because the last flag asks for `other`; the call above, which asks for nothing,
  // succeeds and empties all of a's queues.
  EXPECT_FALSE(mgr.setInterest(&b, true, false, false, false, true));
  EXPECT_TRUE(mgr.pendingRead.empty());
  EXPECT_TRUE(mgr.pendingWrite.empty());
  EXPECT_TRUE(mgr.pendingOther.empty());
  EXPECT_TRUE(mgr.workRead.empty());
  // A read interest of either extra kind keeps the read queue.
  mgr.pendingRead.insert(&a);
  mgr.setInterest(&a, false, false, true, false, false);
  EXPECT_EQ(mgr.pendingRead.count(&a), 1u);

  // A handler that unregisters itself while reading is not written to in the
  // same pass.
  mgr.pendingWrite.insert(&a);
  a.mgr = &mgr;
  a.onRead = [](Recorder* self) { self->mgr->registerHandler(self, false); };
  // Both a read and a write are queued for a, and reads run first. The unregistration in onRead
  // must therefore also drop the waiting write, leaving one journal entry.
  mgr.processReady();
  EXPECT_EQ(journal, std::vector<std::string>{"a.read"});
  EXPECT_EQ(mgr.registered.count(&a), 0u);
  mgr.registerHandler(&b, false);
}

TEST(FdManagerTest, PassRunsDueTimers)
{
  struct Counter : plat::Timer::Callback {
    bool timeout(plat::Timer*) override
    {
      fired++;
      return false;
    }
    int fired = 0;
  } counter;
  io::FdManager mgr(true);
  plat::Timer timer{0, 0, &counter, nullptr};
  timer.start(0);
  // The base ignores its own kick timer.
  mgr.kickTimer.start(0);
  mgr.processReady();
  EXPECT_EQ(counter.fired, 1);
  EXPECT_EQ(mgr.kickTimer.manager, nullptr);
}

TEST(FdManagerTest, DestructionTellsEachHandlerOnceInPointerOrder)
{
  std::vector<std::string> journal;
  std::vector<Recorder> handlers;
  const char* names[] = {"h0", "h1", "h2", "h3"};
  // No handler may be added once the manager holds pointers into this vector, since growth would
  // move the elements.
  handlers.reserve(4);
  for (const char* n : names)
    handlers.emplace_back(n, &journal);
  std::vector<Recorder*> order;
  {
    // The inner scope ends the manager while the handlers and the journal still exist, so its
    // destructor can call them.
    io::FdManager mgr(true);
    // Registered out of order, and one of them twice.
    for (int i : {2, 0, 3, 1, 2}) {
      mgr.registerHandler(&handlers[i], true);
      order.push_back(&handlers[i]);
    }
  }
  // Elements of a vector lie at rising addresses, so 2, 0, 3, 1, 2 sorts to 0, 1, 2, 3 with
  // handler 2 doubled. unique drops only neighbouring duplicates and therefore needs the sort
  // first.
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<std::string> expected;
  for (Recorder* r : order)
    expected.push_back(std::string(r->name) + ".gone");
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(io::FdManager::current(), nullptr);
}

TEST(FdManagerTest, CloseAllExceptKeepsOneDescriptor)
{
  std::vector<std::string> journal;
  int p1[2], p2[2];
  ASSERT_EQ(pipe(p1), 0);
  ASSERT_EQ(pipe(p2), 0);
  Recorder a("a", &journal), b("b", &journal), none("none", &journal);
  a.fd = p1[0];
  b.fd = p2[0];
  io::FdManager mgr(true);
  mgr.registerHandler(&a, true);
  mgr.registerHandler(&b, true);
  // This handler is never given a descriptor, so closeAllExcept also meets one with nothing of the
  // test's to close.
  mgr.registerHandler(&none, true);
  mgr.closeAllExcept(p2[0]);
  // F_GETFD fails on a closed descriptor. Nothing may be opened between the close and this check,
  // since the number could be reused.
  EXPECT_EQ(fcntl(p1[0], F_GETFD), -1);
  EXPECT_NE(fcntl(p2[0], F_GETFD), -1);
  for (Recorder* r : {&a, &b, &none})
    mgr.registerHandler(r, false);
  // p1[0] is left out because closeAllExcept has closed it already; the write ends belong to no
  // handler and are closed here.
  close(p1[1]);
  close(p2[0]);
  close(p2[1]);
}

}  // namespace
