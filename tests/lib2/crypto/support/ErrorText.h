// What a call threw, as text, for tables of expected failures.

#ifndef TESTS_LIB2_CRYPTO_SUPPORT_ERRORTEXT_H
#define TESTS_LIB2_CRYPTO_SUPPORT_ERRORTEXT_H

#include <functional>
#include <string>

namespace cryptotest {

// The text of the plat::Exception that fn threw, or "no exception".
std::string errorOf(const std::function<void()>& fn);
// The same as "<type name>: <text>".
std::string typedErrorOf(const std::function<void()>& fn);

}  // namespace cryptotest

#endif
