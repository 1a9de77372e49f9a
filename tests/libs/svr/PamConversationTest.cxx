#include "libs/svr/unix/PamConversation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/StringParameter.h"
#include "libs/svr/UserPasswdCheck.h"
#include "libs/svr/unix/UpcPamDirect.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/UpcUnix.h"
#include "tests/libs/svr/support/SvrTestSupport.h"
#include "tests/support/RecordingLogger.h"

using svr::PamConversation;
using testsupport::LogCapture;
using testsupport::testLogger;

namespace {

// Points the PAM seam at a library for one test.
class PamLibrary {
public:
  explicit PamLibrary(const char* spec) { PamConversation::setLibrarySpec(spec); }
  // The spec is static: without this, later tests in the process would go on using this test's
  // library.
  ~PamLibrary() { PamConversation::setLibrarySpec("pam[0],pam"); }
};

// RTLD_NOLOAD gives a handle only if the library is already loaded, so the counter found is the
// one the code under test updates, and null means nothing has loaded it. dlclose drops just the
// reference taken here; the pointer stays valid only while something else keeps the library
// loaded.
int* standinCounter(const char* name)
{
  void* lib = dlopen(RDV_PAM_STANDIN, RTLD_NOW | RTLD_NOLOAD);
  if (!lib)
    return nullptr;
  int* p = static_cast<int*>(dlsym(lib, name));
  dlclose(lib);
  return p;
}

struct Conversation {
  int rc;
  pam_response* resp;
};

// The pointers are taken once the vector is full, as growth would move the messages. The response
// starts as null, so a null afterwards means that no array was handed back. The caller releases an
// array with freeResp.
Conversation converse(std::initializer_list<pam_message> messages)
{
  std::vector<pam_message> msgs(messages);
  std::vector<const pam_message*> ptrs;
  for (const pam_message& m : msgs)
    ptrs.push_back(&m);
  Conversation c = {0, nullptr};
  c.rc = svr::pamConversationFunction(static_cast<int>(ptrs.size()), ptrs.data(), &c.resp,
                                      nullptr);
  return c;
}

// Releases a response the way a PAM module would, with free() for each answer and then the array.
// `n` is the number of messages sent; entries without an answer are null, which free() accepts.
void freeResp(pam_response* r, int n)
{
  if (!r)
    return;
  for (int i = 0; i < n; i++)
    std::free(r[i].resp);
  std::free(r);
}

}  // namespace

TEST(PamConversationTest, AnswersOnePromptOnce)
{
  LogCapture capture("*:test:110");
  PamConversation::pamPassword = "secret";
  Conversation c = converse({{PAM_TEXT_INFO, "welcome"}, {PAM_PROMPT_ECHO_OFF, "Password: "}});
  EXPECT_EQ(c.rc, PAM_SUCCESS);
  ASSERT_NE(c.resp, nullptr);
  // There is one response per message, in the same order: the text message leaves a null at index
  // 0 and the password is at index 1.
  EXPECT_EQ(c.resp[0].resp, nullptr);
  ASSERT_NE(c.resp[1].resp, nullptr);
  EXPECT_STREQ(c.resp[1].resp, "secret");
  EXPECT_EQ(c.resp[1].resp_retcode, 0);
  EXPECT_EQ(PamConversation::pamPassword, nullptr);
  freeResp(c.resp, 2);
  EXPECT_TRUE(svrtest::contains(testLogger().textsOf("PamConversation"), "PAM info: welcome"));

  // The password has been handed over: a second prompt gets nothing.
  c = converse({{PAM_PROMPT_ECHO_ON, "Again: "}});
  EXPECT_EQ(c.rc, PAM_CONV_ERR);
  EXPECT_EQ(c.resp, nullptr);
  EXPECT_TRUE(svrtest::contains(
      testLogger().textsOf("PamConversation"),
      "Password already sent - PAM configuration file probably needs examination"));
}

TEST(PamConversationTest, RefusesTwoPromptsAndErrors)
{
  LogCapture capture("*:test:110");
  PamConversation::pamPassword = "secret";
  Conversation c = converse({{PAM_PROMPT_ECHO_OFF, "a"}, {PAM_PROMPT_ECHO_ON, "b"}});
  EXPECT_EQ(c.rc, PAM_CONV_ERR);
  EXPECT_EQ(c.resp, nullptr);
  // Nothing was handed over.
  EXPECT_STREQ(PamConversation::pamPassword, "secret");
  EXPECT_TRUE(svrtest::contains(testLogger().textsOf("PamConversation"),
                                "Unsupported invocation of pamConv (2 prompts)"));

  // An error message fails the conversation even after the prompt was
  // answered, and no response is handed back.
  c = converse({{PAM_PROMPT_ECHO_OFF, "Password: "}, {PAM_ERROR_MSG, "bad things"}});
  // The prompt could be answered at all because the refusal of two prompts left the password set.
  EXPECT_EQ(c.rc, PAM_CONV_ERR);
  EXPECT_EQ(c.resp, nullptr);
  EXPECT_TRUE(svrtest::contains(testLogger().textsOf("PamConversation"), "PAM error: bad things"));

  EXPECT_EQ(converse({}).rc, PAM_SUCCESS);
  // Other styles are ignored.
  c = converse({{42, "odd"}});
  EXPECT_EQ(c.rc, PAM_SUCCESS);
  EXPECT_EQ(c.resp, nullptr);
  // Keeps the pointer to this test's literal from reaching a later test.
  PamConversation::pamPassword = nullptr;
}

TEST(PamConversationTest, MissingLibraryIsNotAvailable)
{
  PamLibrary lib("/nonexistent/libpam.so.0");
  // With no library to load, even a name with slashes gets through the constructor; ServiceNames
  // shows such names refused when the library is there.
  PamConversation pam("anything/with/slash", "user");
  EXPECT_STREQ(pam.missingFunctions, "pam_start pam_end pam_authenticate not found.");
  // Pass 0 tries authenticate and pass 1 accountOnly; both must report the same missing functions.
  for (int accountOnly = 0; accountOnly < 2; accountOnly++) {
    try {
      if (accountOnly)
        pam.accountOnly();
      else
        pam.authenticate("pw", true);
      ADD_FAILURE() << "no exception";
    } catch (svr::UserPasswdCheck::NotAvailable& e) {
      EXPECT_STREQ(e.text, "pam_start pam_end pam_authenticate not found.");
      EXPECT_STREQ(e.type, "");
    }
  }
}

TEST(PamConversationTest, UpcUnixFallsBackToThePasswordFileOnlyWhenPamIsMissing)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "the Direct forms are chosen as root only";
  LogCapture capture("*:test:110");
  PamLibrary lib("/nonexistent/libpam.so.0");
  svr::useDirectChecks();
  svr::UpcUnix unix;
  char* user = plat::strDup("root");
  // root's entry holds "x": reaching the password file shows as this error.
  try {
    unix.check(user, "pw");
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text, "Unable to get shadow password entry");
  }
  delete[] user;
  auto texts = testLogger().textsOf("UpcUnix");
  EXPECT_TRUE(svrtest::contains(texts, "trying PAM authentication"));
  EXPECT_TRUE(svrtest::contains(texts, "PAM missing: pam_start pam_end pam_authenticate not found."));
  EXPECT_TRUE(svrtest::contains(texts, "using EtcPasswd authentication"));
}

TEST(PamConversationTest, ServiceNames)
{
  PamLibrary lib(RDV_PAM_STANDIN);
  for (const char* bad : {"a/b", ".hidden", "/etc/passwd", "..", "x/"}) {
    SCOPED_TRACE(bad);
    try {
      PamConversation pam(bad, "user");
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "Invalid PAM application name");
      EXPECT_STREQ(e.type, "");
    }
  }
  // An empty name and a dot further in pass the test.
  PamConversation empty("", "user");
  EXPECT_EQ(empty.status, 0);
  PamConversation dotted("x.custom", "user");
  EXPECT_EQ(dotted.status, 0);
}

TEST(PamConversationTest, FailedStartIsReportedAndStillEnded)
{
  PamLibrary lib(RDV_PAM_STANDIN);
  {
    // The inner scope destroys the object before the last two checks, so that they see what its
    // destructor did.
    PamConversation pam("failstart", "user");
    int* ends = standinCounter("standinEndCalls");
    ASSERT_NE(ends, nullptr);
    *ends = 0;
    try {
      pam.authenticate("standin", false);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      // The constructor does not throw when pam_start fails; the error, here 4, comes out at the
      // first authenticate.
      EXPECT_STREQ(e.text, "pam_start failed: standin error 4 (4)");
    }
    EXPECT_EQ(*ends, 0);
  }
  // The destructor made the single pam_end call and passed it the status of the failed start.
  EXPECT_EQ(*standinCounter("standinEndCalls"), 1);
  EXPECT_EQ(*standinCounter("standinLastEndStatus"), 4);
}

TEST(PamConversationTest, OptionalFunctionsMissing)
{
  LogCapture capture("*:test:110");
  PamLibrary lib(RDV_PAM_STANDIN);
  {
    // Without pam_acct_mgmt the authentication alone decides.
    PamConversation pam("svc", "user");
    EXPECT_TRUE(pam.authenticate("standin", true));
    EXPECT_TRUE(svrtest::contains(testLogger().textsOf("PamConversation"),
                                  "Skipping PAM 'account' rules (pam_acct_mgmt not found)"));
    // Without pam_get_item the name given is reported.
    char* u = pam.getUser();
    EXPECT_STREQ(u, "user");
    delete[] u;
    // Account rules are all that accountOnly would apply, so without pam_acct_mgmt it has nothing
    // to refuse on.
    EXPECT_TRUE(pam.accountOnly());
  }
  {
    PamConversation pam("svc", "user");
    EXPECT_FALSE(pam.authenticate("wrong", true));
    EXPECT_TRUE(svrtest::contains(testLogger().textsOf("PamConversation"),
                                  "Failed PAM 'auth' rules: standin error 7 (7)"));
  }
  // The Direct check leaves the caller's string alone on a refusal.
  svr::UpcPamDirect direct;
  direct.setService("svc");
  // A check may put another string in place of the caller's, so it needs a heap copy that delete[]
  // can release.
  char* user = plat::strDup("someone");
  char* before = user;
  EXPECT_FALSE(direct.check(user, "wrong"));
  // Compares the pointers, not the text: the string was neither replaced nor reallocated.
  EXPECT_EQ(user, before);
  EXPECT_TRUE(direct.check(user, "standin"));
  EXPECT_EQ(user, before);
  delete[] user;
}

TEST(PamConversationTest, Parameters)
{
  // These are the defaults, so a test in the same process that sets either parameter has to unset
  // it again.
  EXPECT_STREQ(svr::pamApplicationName.getValue(), "roridivez");
  EXPECT_TRUE(svr::pamAccountCheck.getBool());
  EXPECT_STREQ(svr::pamApplicationName.getDescription(),
               "Specify roridivez.custom to use a custom PAM setup for system authentication, as "
               "defined in /etc/pam.d/roridivez.custom or, under older systems, in /etc/pam.conf.");
}
