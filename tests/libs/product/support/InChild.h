// Runs a piece of a test in a forked child, for start-up, which changes
// process-wide state (the environment, the application's identity, the
// user IDs) that must not leak into the next test.

#ifndef TESTS_LIBS_PRODUCT_SUPPORT_INCHILD_H
#define TESTS_LIBS_PRODUCT_SUPPORT_INCHILD_H

#include <functional>
#include <string>

namespace producttest {

// The child's exit status: 0 when body returned without a test failure, 1
// after one, 2 when body threw, 128 + signal when it was killed. The child's
// standard output is collected in *out when out is given.
int runInChild(const std::function<void()>& body, std::string* out = nullptr);

}  // namespace producttest

#endif
