// Single sign-on through the coprocess channel as the product runs it: the
// serving child empties its environment, so the GSSAPI library named by
// "/etc/qel/ssolib" finds its configuration at the default path. The child
// gets the link, the test realm's configuration there, and a private
// /var/tmp for the library's replay cache, from a mount namespace of its own;
// the machine's files are not changed.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GaiIpc.h"
#include "libs/sso/unix/RootCoprocessGss.h"
#include "tests/libs/sso/support/CoprocessPair.h"
#include "tests/libs/sso/support/Initiator.h"
#include "tests/libs/sso/support/LibraryDir.h"
#include "tests/libs/sso/support/SsoLibLink.h"
#include "tests/libs/sso/support/TestRealm.h"
#include "tests/support/TestAccount.h"

namespace {

using ssotest::Bytes;
using ssotest::operator+;
using ssotest::str32;
using ssotest::u32;

std::set<std::string> entries(const std::string& dir)
{
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// What a file in a directory is now: missing, or its identity, size and last
// change.
struct FileState {
  bool present = false;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec changed = {0, 0};

  bool operator==(const FileState& o) const
  {
    return present == o.present && inode == o.inode && size == o.size &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::ostream& operator<<(std::ostream& os, const FileState& f)
{
  if (!f.present)
    return os << "missing";
  return os << "inode " << f.inode << ", " << f.size << " bytes, changed at " << f.changed.tv_sec
            << "." << f.changed.tv_nsec;
}

std::map<std::string, FileState> states(const std::string& dir)
{
  std::map<std::string, FileState> found;
  for (const std::string& name : entries(dir)) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0)
      continue;
    FileState& f = found[name];
    f.present = true;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.changed = st.st_mtim;
  }
  return found;
}

class GssCoprocessTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: mount namespaces";
    link.reset(new ssotest::SsoLibLink());
  }
  void TearDown() override
  {
    pair.finish();
    link.reset();
  }

  // One step through the coprocess; the error text when it failed.
  std::string step(sso::GaiIpc& gai, int id, const std::vector<unsigned char>& token,
                   bool* complete = nullptr)
  {
    try {
      bool c = gai.process(id, (int)token.size(), token.data(), out, principal, user, messages);
      if (complete)
        *complete = c;
      return "";
    } catch (plat::Exception& e) {
      return e.text;
    }
  }

  std::unique_ptr<ssotest::SsoLibLink> link;
  ssotest::CoprocessPair pair;
  plat::MBuf<unsigned char> out;
  plat::String principal;
  plat::String user;
  std::vector<plat::String> messages;
};

class GssCoprocessRealmTest : public GssCoprocessTest {
protected:
  void SetUp() override
  {
    GssCoprocessTest::SetUp();
    if (IsSkipped())
      return;
    struct stat st;
    ASSERT_EQ(stat("/etc/krb5.conf", &st), 0) << "the Kerberos packages provide /etc/krb5.conf";
    std::string error;
    ASSERT_TRUE(realm.start(error)) << error;
    privateTmp = realm.dir + "/var-tmp";
    ASSERT_EQ(mkdir(privateTmp.c_str(), 01777), 0);
    ASSERT_TRUE(link->point(GSS_REAL_LIB));
    machineTmp = states("/var/tmp");

    std::string conf = realm.krb5Conf;
    std::string tmp = privateTmp;
    const ssotest::SsoLibLink* l = link.get();
    ASSERT_TRUE(pair.start([conf, tmp, l]() {
      return l->enterInChild() &&
             mount(conf.c_str(), "/etc/krb5.conf", nullptr, MS_BIND, nullptr) == 0 &&
             mount(tmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) == 0 && clearenv() == 0;
    }));
  }
  void TearDown() override
  {
    GssCoprocessTest::TearDown();
    if (privateTmp.empty())
      return;
    // Only the replay cache, as the library made it in the private
    // directory, can be this test's doing: the rest of the machine's
    // /var/tmp belongs to whatever else runs meanwhile.
    std::map<std::string, FileState> now = states("/var/tmp");
    for (const std::string& name : entries(privateTmp)) {
      EXPECT_EQ(now[name], machineTmp[name]) << "the machine's /var/tmp/" << name << " changed";
    }
  }

  ssotest::TestRealm realm;
  std::string privateTmp;
  std::map<std::string, FileState> machineTmp;
};

TEST_F(GssCoprocessRealmTest, ARealTokenIsAcceptedAndOthersAreRefused)
{
  sso::GaiIpc gai(pair.channel.get());
  ssotest::Initiator client(realm, "host@sso.test");
  std::vector<unsigned char> token;
  ASSERT_TRUE(client.next(token)) << client.error;

  int id = gai.newContext();
  EXPECT_EQ(id, 1);
  bool complete = false;
  ASSERT_EQ(step(gai, id, token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(principal.get(), "alice@SSO.TEST");
  EXPECT_STREQ(user.get(), "alice");
  EXPECT_TRUE(messages.empty());
  ASSERT_GT(out.length, 0);
  ASSERT_TRUE(client.reply(out.data, out.length));
  std::vector<unsigned char> none;
  EXPECT_FALSE(client.next(none));
  EXPECT_TRUE(client.done) << client.error;
  gai.deleteContext(id);

  // The library kept its replay cache in the child's /var/tmp.
  EXPECT_FALSE(entries(privateTmp).empty());

  std::vector<unsigned char> otherService = ssotest::firstToken(realm, "host@other.test");
  std::vector<unsigned char> garbage(token.size(), 0x5a);
  struct Case {
    const char* what;
    std::vector<unsigned char> token;
    const char* says;
  } cases[] = {{"replay", token, "Request is a replay"},
               {"garbage", garbage, "(00090000:"},
               {"other service", otherService, "host/other.test@SSO.TEST not found in keytab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int next = gai.newContext();
    user = "stale";
    std::string error = step(gai, next, c.token);
    EXPECT_EQ(error.rfind("accept_sec_context: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    gai.deleteContext(next);
  }

  // An id the coprocess does not know.
  EXPECT_EQ(step(gai, 99, token),
            "Assertion 'i != contexts.end()' failed at libs/sso/unix/GssAcceptorImpl:46");
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(GssCoprocessRealmTest, AnExchangeOfSeveralTokens)
{
  sso::GaiIpc gai(pair.channel.get());
  ssotest::Initiator client(realm, "host@sso.test", {"dce"});
  std::vector<unsigned char> token;
  ASSERT_TRUE(client.next(token)) << client.error;
  int id = gai.newContext();
  bool complete = true;
  ASSERT_EQ(step(gai, id, token, &complete), "");
  EXPECT_FALSE(complete);
  EXPECT_TRUE(user.isNull());
  ASSERT_TRUE(client.reply(out.data, out.length));
  ASSERT_TRUE(client.next(token)) << client.error;
  ASSERT_EQ(step(gai, id, token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(user.get(), "alice");
  gai.deleteContext(id);
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(GssCoprocessRealmTest, ContextsPastTheCapAreRefusedAndRealExchangesGoOn)
{
  sso::GaiIpc gai(pair.channel.get());
  std::vector<int> ids;
  for (int i = 0; i < sso::gssMaxContexts; i++)
    ids.push_back(gai.newContext());
  ASSERT_EQ(ids.back(), sso::gssMaxContexts);
  try {
    gai.newContext();
    ADD_FAILURE() << "a context past the cap";
  } catch (plat::Exception& e) {
    EXPECT_EQ(std::string(e.text),
              "gss: at most " + std::to_string(sso::gssMaxContexts) + " contexts at a time");
  }

  // A context made before the refusal still accepts a real token.
  ssotest::Initiator client(realm, "host@sso.test");
  std::vector<unsigned char> token;
  ASSERT_TRUE(client.next(token)) << client.error;
  bool complete = false;
  ASSERT_EQ(step(gai, ids.back(), token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(user.get(), "alice");

  // A deleted one makes room again, for an exchange of its own.
  gai.deleteContext(ids.front());
  int id = gai.newContext();
  EXPECT_EQ(id, sso::gssMaxContexts + 1);
  ssotest::Initiator second(realm, "host@sso.test");
  ASSERT_TRUE(second.next(token)) << second.error;
  complete = false;
  ASSERT_EQ(step(gai, id, token, &complete), "");
  EXPECT_TRUE(complete);
  EXPECT_STREQ(user.get(), "alice");
  EXPECT_THROW(gai.newContext(), plat::Exception);
  EXPECT_EQ(pair.finish(), 0);
}

// The library named by the machine's link, when it cannot be used.
TEST_F(GssCoprocessTest, ALibraryThatCannotBeUsedIsAnErrorReply)
{
  ssotest::LibraryDir dir;
  const ssotest::SsoLibLink* l = link.get();
  ASSERT_TRUE(pair.start([l]() { return l->enterInChild() && clearenv() == 0; }));
  auto newContext = [this]() { return pair.request({1}); };
  auto error = [](const std::string& text) { return Bytes{0} + str32(text); };

  link->remove();
  EXPECT_EQ(newContext(), error("realpath(/etc/qel/ssolib): No such file or directory (2)"));
  ASSERT_TRUE(link->point(dir.path + "/missing.so"));
  EXPECT_EQ(newContext(), error("realpath(/etc/qel/ssolib): No such file or directory (2)"));

  std::string file = dir.install(GSS_REAL_LIB, "libgssapi.so", 0664);
  ASSERT_TRUE(link->point(file));
  EXPECT_EQ(newContext(), error(file + ": permissions are not restrictive enough"));
  file = dir.install(GSS_REAL_LIB, "libgssapi.so", 0644, testsupport::unusedIds(1)[0]);
  EXPECT_EQ(newContext(), error(file + ": permissions are not restrictive enough"));

  // Once the file is as it must be, the same coprocess binds it.
  file = dir.install(GSS_REAL_LIB, "libgssapi.so", 0644, 0);
  EXPECT_EQ(newContext(), Bytes{1} + u32(1));
  EXPECT_EQ(pair.finish(), 0);
}

}  // namespace
