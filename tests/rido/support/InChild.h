// Runs a piece of a test in a forked child.
//
// The CUPS binding keeps its function table for the life of a process, so
// every test that loads a library does so in a child of its own, which
// starts with an empty table; the test program itself never loads one.

#ifndef TESTS_RIDO_SUPPORT_INCHILD_H
#define TESTS_RIDO_SUPPORT_INCHILD_H

#include <functional>

namespace ridotest {

// The child's exit status: 0 when body returned without a test failure
// (the failures themselves are printed by the child), 1 after a failure,
// 2 when body threw, 128 plus the signal when the child was killed.
int runInChild(const std::function<void()>& body);

}  // namespace ridotest

#define EXPECT_IN_CHILD(...) EXPECT_EQ(0, ::ridotest::runInChild(__VA_ARGS__))

#endif
