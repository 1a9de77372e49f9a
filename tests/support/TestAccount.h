// Accounts of the machine for tests that log in as a real user, and user IDs
// that belong to nobody for fixtures that must be owned by "someone else".

#ifndef TESTS_SUPPORT_TESTACCOUNT_H
#define TESTS_SUPPORT_TESTACCOUNT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// An account "<prefix><pid>" with a group of its own, no home directory, no
// shell and the given password (set with chpasswd: the password file holds
// "x", the hash is in the shadow file). Accounts of the prefix whose process
// is gone (left by a test that was killed) are removed first. The account is
// removed by the destructor, and also when the constructor fails after
// useradd, which it reports by throwing.
class TestAccount {
public:
  TestAccount(const char* prefix, const std::string& password);
  ~TestAccount();
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  std::string name;
  std::string password;
  uid_t uid;
  gid_t gid;

private:
  void remove();
};

// `count` user IDs from `from` upwards that no account of the machine has
// and no group uses as its ID either, for files and directories that belong
// to another user.
std::vector<uid_t> unusedIds(int count, uid_t from = 4200000);

}  // namespace testsupport

#endif
