/*
 * Passes one JSON request to the Python reference and picks string members out of the answer by
 * plain text search, without a JSON parser.
 */
#include "tests/lib2/crypto/support/Reference.h"

#include <gtest/gtest.h>

#include "tests/support/RunProgram.h"

namespace cryptotest {

std::string reference(const std::string& request)
{
  int status = -1;
  std::string answer = testsupport::runProgram(
      {testsupport::debianPython, CRYPTO_REFERENCE_PY}, request, &status);
  EXPECT_EQ(0, status) << "the Python reference failed on " << request.substr(0, 200);
  return status == 0 ? answer : std::string();
}

std::string field(const std::string& answer, const std::string& name)
{
  // The match needs one space after the colon, as Python's json.dumps writes by default. The value
  // ends at the next quote, so it must hold no escaped quotes.
  std::string key = "\"" + name + "\": \"";
  size_t at = answer.find(key);
  if (at == std::string::npos)
    return "<absent>";
  at += key.size();
  return answer.substr(at, answer.find('"', at) - at);
}

std::string hexList(const std::vector<std::string>& items)
{
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++)
    out += (i ? ", \"" : "\"") + hex(items[i]) + "\"";
  return out + "]";
}

}  // namespace cryptotest
