#include "libs/sso/unix/GaiDirect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/plat/StringParameter.h"
#include "libs/sso/unix/GssException.h"
#include "tests/libs/sso/support/StandInFixture.h"

namespace {

using ssotest::StandInFixture;

std::string text(const plat::MBuf<unsigned char>& b)
{
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

// One step with a script token, its outputs kept for the checks.
struct Step {
  bool complete = false;
  plat::MBuf<unsigned char> out;
  plat::String principal;
  plat::String user;
  std::vector<plat::String> messages;

  // The fields are passed as they stand, so values set beforehand show what process overwrites,
  // clears or leaves alone.
  bool run(sso::GssAcceptorImpl& gai, int id, const std::string& token)
  {
    complete = gai.process(id, (int)token.size(),
                           reinterpret_cast<const unsigned char*>(token.data()), out, principal,
                           user, messages);
    return complete;
  }
  std::vector<std::string> notes() const
  {
    std::vector<std::string> v;
    for (const plat::String& m : messages)
      v.push_back(m.get());
    return v;
  }
};

class GaiDirectTest : public StandInFixture {};

TEST_F(GaiDirectTest, IdsCountFromOnePerObjectAndAFailedBindUsesNone)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect a, b;
  EXPECT_EQ(a.newContext(), 1);
  EXPECT_EQ(a.newContext(), 2);
  EXPECT_EQ(b.newContext(), 1);

  // The library is bound again for a new context, so moving the link makes this call throw
  // although the object already has two contexts. The failure adds no map entry and takes no id:
  // the next success gives 3, not 4.
  pointLinkAt(dir->path + "/nowhere.so");
  EXPECT_THROW(a.newContext(), plat::Exception);
  EXPECT_EQ(a.contexts.size(), 2u);
  useLibrary(GSS_STANDIN_FULL);
  EXPECT_EQ(a.newContext(), 3);

  // Ids are not reused after a delete.
  a.deleteContext(3);
  EXPECT_EQ(a.newContext(), 4);
}

TEST_F(GaiDirectTest, AStepThatNeedsMoreLeavesTheReplyAndNoUser)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect gai;
  int id = gai.newContext();
  Step s;
  // Both outputs start with a value. An unfinished step must null the user, so that a stale name
  // cannot pass as accepted, while the principal keeps what it had.
  s.principal = "untouched";
  s.user = "stale";
  EXPECT_FALSE(s.run(gai, id, "continue"));
  EXPECT_EQ(text(s.out), "more");
  EXPECT_TRUE(s.user.isNull());
  EXPECT_STREQ(s.principal.get(), "untouched");
  EXPECT_TRUE(s.messages.empty());
  EXPECT_EQ(logged(30).back(), "Continue needed...");

  // Supplementary bits alone: not complete, silent, no error.
  size_t lines = logged(30).size();
  // The line count taken beforehand shows that this step logs nothing, where "continue" logged a
  // line.
  Step dup;
  EXPECT_FALSE(dup.run(gai, id, "supp"));
  EXPECT_EQ(dup.out.length, 0);
  EXPECT_EQ(logged(30).size(), lines);

  // The next token completes the same context.
  Step done;
  EXPECT_TRUE(done.run(gai, id, "ok:alice@EX.TEST"));
  EXPECT_EQ(text(done.out), "done");
}

TEST_F(GaiDirectTest, AFailedStepRaisesAndLeavesTheContextToTheCaller)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect gai;
  int id = gai.newContext();
  Step s;
  try {
    s.run(gai, id, "fail:5");
    ADD_FAILURE() << "no error";
  } catch (sso::GssError& e) {
    // The text names the failed call, describes the major and minor status, and ends with both
    // codes in hex and the minor in decimal.
    EXPECT_STREQ(e.text,
                 "accept_sec_context: standin major d0000: standin minor 5 "
                 "(000d0000:00000005, 5)");
  }
  // The throw does not remove the context, so the caller still owes the deleteContext.
  EXPECT_EQ(gai.contexts.count(id), 1u);
  gai.deleteContext(id);
  EXPECT_EQ(standInLive(), 0);
}

// A zero byte would cut the name short: "alice\0@EVIL.TEST" must not pass
// for alice.
TEST_F(GaiDirectTest, ANameWithAZeroByteIsRefusedRatherThanCutShort)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect gai;
  int id = gai.newContext();
  Step s;
  try {
    // The length is given because a plain literal would end at the zero byte: 3 for "ok:", 5 for
    // "alice", 1 for the zero and 10 for "@EVIL.TEST" make 19.
    s.run(gai, id, std::string("ok:alice\0@EVIL.TEST", 19));
    ADD_FAILURE() << "accepted as " << s.user.get();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "GSS name holds a zero byte");
  }
  EXPECT_TRUE(s.user.isNull());
  gai.deleteContext(id);
  EXPECT_EQ(standInLive(), 0);
}

// Mapping tries gss_localname, then krb5_aname_to_localname, and at last takes the principal
// itself. A failed attempt leaves a note, so the notes tell how far it went: with the full library
// "alice" maps at once with none, "nolocal" gets one note and the -k name from Kerberos, and
// "nolocal.nokrb" gets three, the last announcing the fallback, and keeps its full principal. An
// empty name from either function counts as a failure.
TEST_F(GaiDirectTest, NameMapping)
{
  const std::string gssFailed = "Failed to map \"%s\" to local account name using gss_localname(): ";
  const std::string krbFailed =
      "Failed to map \"%s\" to local account using krb5_aname_to_localname(): ";
  const std::string fallback = "Falling back to using principal name as account name";
  // The string is taken by value, so the pattern stays intact for the next case.
  auto fmt = [](std::string f, const std::string& p) { return f.replace(f.find("%s"), 2, p); };
  const std::string localError =
      "localname: standin major d0000: standin minor 7 (000d0000:00000007, 7)";

  struct Case {
    const char* library;
    const char* principal;
    const char* user;
    std::vector<std::string> notes;
  } cases[] = {
      {GSS_STANDIN_FULL, "alice@EX.TEST", "alice", {}},
      {GSS_STANDIN_KRB5ONLY, "alice@EX.TEST", "alice-k",
       {fmt(gssFailed, "alice@EX.TEST") + "gss_localname not available"}},
      {GSS_STANDIN_GSSONLY, "alice@EX.TEST", "alice@EX.TEST",
       {fmt(gssFailed, "alice@EX.TEST") + "gss_localname not available",
        fmt(krbFailed, "alice@EX.TEST") + "krb5_aname_to_localname not available", fallback}},
      {GSS_STANDIN_NOFREEPRINCIPAL, "alice@EX.TEST", "alice@EX.TEST",
       {fmt(gssFailed, "alice@EX.TEST") + "gss_localname not available",
        fmt(krbFailed, "alice@EX.TEST") + "krb5_aname_to_localname not available", fallback}},
      {GSS_STANDIN_FULL, "nolocal@EX.TEST", "nolocal-k",
       {fmt(gssFailed, "nolocal@EX.TEST") + localError}},
      {GSS_STANDIN_FULL, "emptylocal@EX.TEST", "emptylocal-k",
       {fmt(gssFailed, "emptylocal@EX.TEST") + "did not map to username"}},
      {GSS_STANDIN_FULL, "nolocal.nokrb@EX.TEST", "nolocal.nokrb@EX.TEST",
       {fmt(gssFailed, "nolocal.nokrb@EX.TEST") + localError,
        fmt(krbFailed, "nolocal.nokrb@EX.TEST") +
            "krb5_aname_to_localname: standin error 43 (43)",
        fallback}},
      {GSS_STANDIN_FULL, "nolocal.badparse@EX.TEST", "nolocal.badparse@EX.TEST",
       {fmt(gssFailed, "nolocal.badparse@EX.TEST") + localError,
        fmt(krbFailed, "nolocal.badparse@EX.TEST") + "krb5_parse_name: standin error 42 (42)",
        fallback}},
      {GSS_STANDIN_FULL, "nolocal.emptykrb@EX.TEST", "nolocal.emptykrb@EX.TEST",
       {fmt(gssFailed, "nolocal.emptykrb@EX.TEST") + localError,
        fmt(krbFailed, "nolocal.emptykrb@EX.TEST") + "did not map to username", fallback}},
      // Without the pair of message functions the code stands alone.
      {GSS_STANDIN_NOERRORMESSAGE, "nokrb@EX.TEST", "nokrb@EX.TEST",
       {fmt(gssFailed, "nokrb@EX.TEST") + "gss_localname not available",
        fmt(krbFailed, "nokrb@EX.TEST") + "krb5_aname_to_localname:  (43)", fallback}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.principal);
    useLibrary(c.library);
    sso::GaiDirect gai;
    int id = gai.newContext();
    Step s;
    // A message already present must stay in first place, which shows that process appends and
    // does not clear the list.
    s.messages.push_back(plat::String("earlier"));
    ASSERT_TRUE(s.run(gai, id, std::string("ok:") + c.principal));
    EXPECT_STREQ(s.principal.get(), c.principal);
    EXPECT_STREQ(s.user.get(), c.user);
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(s.notes(), expected);
    gai.deleteContext(id);
  }
}

TEST_F(GaiDirectTest, AKerberosContextThatCannotBeMadeHasNoText)
{
  useLibrary(GSS_STANDIN_FULL);
  setenv("STANDIN_KRB5_INIT_FAIL", "1", 1);
  sso::GaiDirect gai;
  int id = gai.newContext();
  Step s;
  EXPECT_TRUE(s.run(gai, id, "ok:nolocal@EX.TEST"));
  // Unset before the first ASSERT, which would return from the test and leave the variable set for
  // later ones.
  unsetenv("STANDIN_KRB5_INIT_FAIL");
  // The three notes are the gss_localname failure, the Kerberos failure and the fallback. The
  // second has no text before the code 12, since there is no Kerberos context to ask for one.
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_STREQ(s.messages[1].get(),
               "Failed to map \"nolocal@EX.TEST\" to local account using "
               "krb5_aname_to_localname(): krb5_init_context:  (12)");
}

TEST_F(GaiDirectTest, EverythingTheLibraryHandsOutIsReleased)
{
  useLibrary(GSS_STANDIN_FULL);
  {
    // The inner block makes the destructor run before the last count: context a is closed by hand,
    // and b is left to the destructor.
    sso::GaiDirect gai;
    int a = gai.newContext();
    int b = gai.newContext();
    Step s1, s2, s3;
    s1.run(gai, a, "continue");
    s2.run(gai, a, "ok:nolocal.nokrb@EX.TEST");
    s3.run(gai, b, "ok:nolocal@EX.TEST");
    // Without a count above zero here, the zero at the end would prove nothing.
    EXPECT_GT(standInLive(), 0);
    gai.deleteContext(a);
    // Context b is still open when its owner goes.
  }
  EXPECT_EQ(standInLive(), 0);
}

TEST_F(GaiDirectTest, TheReplyMayReplaceTheTokenInItsOwnBuffer)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect gai;
  int id = gai.newContext();
  plat::MBuf<unsigned char> buf;
  const char token[] = "echo:a reply longer than the token that came in";
  // One buffer is both input and output, so process must be done with the token before it replaces
  // the contents. The reply is the token without its "echo:" prefix.
  buf.assignConcat((int)std::strlen(token), token);
  plat::String principal, user;
  std::vector<plat::String> messages;
  EXPECT_TRUE(gai.process(id, buf.length, buf.data, buf, principal, user, messages));
  EXPECT_EQ(text(buf), "a reply longer than the token that came in");
  EXPECT_STREQ(user.get(), "echo");
}

TEST_F(GaiDirectTest, AnUnknownIdIsAThrowingCheckThatChangesNothing)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GaiDirect gai;
  int id = gai.newContext();
  gai.deleteContext(id);
  // A second context keeps the map filled, so the final checks can show that the failed calls left
  // the other entry alone.
  int other = gai.newContext();
  struct Case {
    bool process;
    // The line of the failed check tells the two apart, 36 for deleteContext and 46 for process;
    // moving those checks in their source means new numbers here.
    unsigned line;
  } cases[] = {{false, 36}, {true, 46}};
  for (const Case& c : cases) {
    try {
      if (c.process) {
        Step s;
        s.run(gai, id, "continue");
      } else {
        gai.deleteContext(id);
      }
      ADD_FAILURE() << "no error";
    } catch (plat::AssertionFail& e) {
      EXPECT_STREQ(e.expr, "i != contexts.end()");
      EXPECT_STREQ(e.file, "libs/sso/unix/GssAcceptorImpl");
      EXPECT_EQ(e.line, c.line);
    }
  }
  EXPECT_EQ(gai.contexts.size(), 1u);
  EXPECT_EQ(gai.contexts.count(other), 1u);
}

class HostPrincipalTest : public ::testing::Test {
protected:
  // The parameter outlives the test, so a value set by expand must be removed, or a later check of
  // the default would see it.
  void TearDown() override { sso::kerberosPrincipalName().unset(0, false); }

  std::string hostName()
  {
    char host[257] = "";
    gethostname(host, sizeof(host));
    return host;
  }
  std::string expand(const char* value)
  {
    if (value)
      sso::kerberosPrincipalName().setFromString(value, 0);
    plat::String s;
    s.adopt(sso::GaiDirect::hostPrincipalName());
    return s.get();
  }
};

TEST_F(HostPrincipalTest, ExpandsTheMachinesHostName)
{
  EXPECT_STREQ(sso::kerberosPrincipalName().getValue(), "HOST/$HOSTNAME");
  EXPECT_STREQ(sso::kerberosPrincipalName().descKey, "sso_param_kerberosprincipalname");
  EXPECT_FALSE(sso::kerberosPrincipalName().advanced);
  // The machine's name, never the environment's.
  setenv("HOSTNAME", "not-this-one", 1);
  // Both spellings, $HOSTNAME and ${HOSTNAME}, are expanded, and a doubled dollar sign gives a
  // single one.
  EXPECT_EQ(expand(nullptr), "HOST/" + hostName());
  EXPECT_EQ(expand("cifs/${HOSTNAME}"), "cifs/" + hostName());
  EXPECT_EQ(expand("a$$b"), "a$b");
  unsetenv("HOSTNAME");
}

TEST_F(HostPrincipalTest, AnUnknownVariableFails)
{
  unsetenv("SSO_TEST_NO_SUCH_VARIABLE");
  try {
    // An unset name must throw rather than expand to nothing, which would give the incomplete
    // principal "host/".
    expand("host/$SSO_TEST_NO_SUCH_VARIABLE");
    ADD_FAILURE() << "no error";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "unknown environment variable: SSO_TEST_NO_SUCH_VARIABLE");
  }
}

}  // namespace
