/*
 * Runs a callable and turns a thrown plat::Exception into a string to compare; an exception of
 * another type passes through to the caller.
 */
#include "tests/lib2/crypto/support/ErrorText.h"

#include "lib1/plat/Exception.h"

namespace cryptotest {

std::string errorOf(const std::function<void()>& fn)
{
  try {
    fn();
    return "no exception";
  } catch (plat::Exception& e) {
    return e.text;
  }
}

std::string typedErrorOf(const std::function<void()>& fn)
{
  try {
    fn();
    return "no exception";
  } catch (plat::Exception& e) {
    return std::string(e.type) + ": " + e.text;
  }
}

}  // namespace cryptotest
