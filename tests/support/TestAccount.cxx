/*
 * Creates a machine account with the system's own tools and reads its IDs back from the account
 * database. The process ID in the name ties an account to its owner, which lets a later run find
 * those left behind. unusedIds creates nothing and reserves nothing; it reports what is free at
 * the time.
 */
#include "tests/support/TestAccount.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/InChild.h"

namespace testsupport {

namespace {

void removeStaleAccounts(const std::string& prefix)
{
  std::vector<std::string> stale;
  setpwent();
  while (struct passwd* pw = getpwent()) {
    const char* name = pw->pw_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
        !pidAlive(std::atol(name + prefix.size())))
      stale.push_back(name);
  }
  endpwent();
  // Deletion waits until the walk is over, since userdel changes the database being read.
  for (const std::string& name : stale)
    shell("/usr/sbin/userdel -f " + name + " >/dev/null 2>&1");
}

}  // namespace

TestAccount::TestAccount(const char* prefix, const std::string& pw)
    : password(pw), uid(0), gid(0)
{
  removeStaleAccounts(prefix);
  name = prefix + std::to_string(getpid());
  // An account left by an earlier process with this same ID counts as alive above, so it has to go
  // before useradd.
  remove();
  if (shell("/usr/sbin/useradd -M -U -d /nonexistent -s /usr/sbin/nologin " + name) != 0)
    throw std::runtime_error("useradd " + name + " failed");
  try {
    if (runCommand({"/usr/sbin/chpasswd"}, name + ":" + password + "\n") != 0)
      throw std::runtime_error("chpasswd for " + name + " failed");
    struct passwd* entry = getpwnam(name.c_str());
    if (!entry)
      throw std::runtime_error("new account " + name + " not found");
    uid = entry->pw_uid;
    gid = entry->pw_gid;
  } catch (...) {
    // From here on the account exists, and no destructor will run for it once the exception
    // leaves.
    remove();
    throw;
  }
}

TestAccount::~TestAccount()
{
  remove();
}

void TestAccount::remove()
{
  shell("/usr/sbin/userdel -f " + name + " >/dev/null 2>&1");
}

std::vector<uid_t> unusedIds(int count, uid_t from)
{
  std::vector<uid_t> ids;
  // Taken IDs are passed over: with 4200000 in use and the next two free, a count of 2 gives
  // 4200001 and 4200002.
  for (uid_t id = from; static_cast<int>(ids.size()) < count; id++) {
    if (!getpwuid(id) && !getgrgid(static_cast<gid_t>(id)))
      ids.push_back(id);
  }
  return ids;
}

}  // namespace testsupport
