/*
 * Drives the initiator program over its line protocol, turning its hexadecimal lines into token
 * bytes and the acceptor's replies back into hexadecimal. Callers alternate next and reply until
 * next returns false. Both being established and having failed are final: after either, next reads
 * no further line.
 */
#include "tests/libs/sso/support/Initiator.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ssotest {

Initiator::Initiator(const TestRealm& realm, const std::string& target,
                     const std::vector<std::string>& options)
    : done(false), started(false)
{
  std::vector<std::string> argv = {GSS_INITIATOR, target};
  argv.insert(argv.end(), options.begin(), options.end());
  started = child.start(argv, realm.clientEnv(), realm.dir + "/initiator.log");
  if (!started)
    error = "cannot start the initiator";
}

bool Initiator::next(std::vector<unsigned char>& token)
{
  token.clear();
  std::string line;
  if (!started || done || !error.empty())
    return false;
  if (!child.readLine(line)) {
    error = "initiator ended without an answer";
    return false;
  }
  if (line == "DONE") {
    done = true;
    return false;
  }
  if (line.compare(0, 2, "T ") != 0) {
    error = line;
    return false;
  }
  // Skips the two characters of the "T " prefix, so "T 60ff" gives the bytes 0x60 and 0xff.
  for (size_t i = 2; i + 1 < line.size(); i += 2) {
    unsigned v;
    std::sscanf(line.c_str() + i, "%2x", &v);
    token.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool Initiator::reply(const unsigned char* data, int len)
{
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < len; i++) {
    hex += digits[data[i] >> 4];
    hex += digits[data[i] & 15];
  }
  return child.writeLine(hex);
}

std::vector<unsigned char> firstToken(const TestRealm& realm, const std::string& target,
                                      const std::vector<std::string>& options)
{
  // Destroyed on return, which kills a program still waiting for its reply; only the token
  // outlives the call.
  Initiator init(realm, target, options);
  std::vector<unsigned char> token;
  EXPECT_TRUE(init.next(token)) << init.error;
  return token;
}

}  // namespace ssotest
