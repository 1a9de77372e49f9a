// The "gss" messages between two processes: the root coprocess's reader in a
// forked child, this process as the unprivileged side, over a socket pair.
// The child binds the stand-in GSSAPI library.

#include "libs/sso/unix/RootCoprocessGss.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GaiIpc.h"
#include "tests/libs/sso/support/CoprocessPair.h"
#include "tests/libs/sso/support/StandInFixture.h"

namespace {

using ssotest::Bytes;
using ssotest::operator+;
using ssotest::str32;
using ssotest::text;
using ssotest::u16;
using ssotest::u32;

// The request of a token step.
Bytes tokenStep(uint32_t id, const std::string& token)
{
  return Bytes{3} + u32(id) + u16(static_cast<uint16_t>(token.size())) + text(token);
}

Bytes error(const std::string& message)
{
  return Bytes{0} + str32(message);
}

std::string errorText(const Bytes& reply)
{
  if (reply.size() < 5 || reply[0] != 0)
    return "<not an error reply>";
  return std::string(reply.begin() + 5, reply.end());
}

class RootCoprocessGssTest : public ssotest::StandInFixture {
protected:
  void SetUp() override
  {
    StandInFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    useLibrary(GSS_STANDIN_FULL);
    ASSERT_TRUE(pair.start());
  }

  ssotest::CoprocessPair pair;
};

TEST_F(RootCoprocessGssTest, ContextsAreNumberedAndTokenStepsAnswered)
{
  EXPECT_EQ(pair.request({1}), Bytes{1} + u32(1));
  EXPECT_EQ(pair.request({1}), Bytes{1} + u32(2));

  // Another token needed: the reply token and the flag, nothing more.
  EXPECT_EQ(pair.request(tokenStep(1, "continue")), Bytes{3} + u16(4) + text("more") + Bytes{0});
  // Complete, mapped without notes.
  EXPECT_EQ(pair.request(tokenStep(1, "ok:alice@EX.TEST")),
            Bytes{3} + u16(4) + text("done") + Bytes{1} + str32("alice@EX.TEST") +
                str32("alice") + Bytes{0});
  // Complete, mapped with notes; the empty token reaches the library too.
  EXPECT_EQ(pair.request(tokenStep(2, "ok:nolocal@EX.TEST")),
            Bytes{3} + u16(4) + text("done") + Bytes{1} + str32("nolocal@EX.TEST") +
                str32("nolocal-k") + Bytes{1} +
                str32("Failed to map \"nolocal@EX.TEST\" to local account name using "
                      "gss_localname(): localname: standin major d0000: standin minor 7 "
                      "(000d0000:00000007, 7)"));

  EXPECT_EQ(pair.request(Bytes{2} + u32(1)), Bytes{2});
  EXPECT_EQ(pair.request(Bytes{2} + u32(2)), Bytes{2});
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(RootCoprocessGssTest, BadRequestsGetErrorRepliesAndTheCoprocessGoesOn)
{
  struct Case {
    const char* what;
    Bytes body;
    std::string text;
  } cases[] = {
      {"unknown context", Bytes{2} + u32(7),
       "Assertion 'i != contexts.end()' failed at libs/sso/unix/GssAcceptorImpl:36"},
      {"unknown context in a step", tokenStep(7, "continue"),
       "Assertion 'i != contexts.end()' failed at libs/sso/unix/GssAcceptorImpl:46"},
      {"unknown operation", Bytes{9}, "Bad msg 9"},
      {"operation 0", Bytes{0}, "Bad msg 0"},
      {"empty body", Bytes{}, "End of message"},
      {"short id", Bytes{3, 0, 0}, "End of message"},
      {"short token", Bytes{3} + u32(1) + u16(10) + text("abc"), "End of message"},
      {"library error", tokenStep(1, "fail:5"),
       "accept_sec_context: standin major d0000: standin minor 5 (000d0000:00000005, 5)"},
  };
  ASSERT_EQ(pair.request({1}), Bytes{1} + u32(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pair.request(c.body), error(c.text)) << errorText(pair.request(c.body));
  }
  // Still serving, and context 1 is still there.
  EXPECT_EQ(pair.request(Bytes{2} + u32(1)), Bytes{2});
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(RootCoprocessGssTest, NewContextsPastTheCapAreRefusedUntilOneIsDeleted)
{
  const uint32_t cap = sso::gssMaxContexts;
  for (uint32_t id = 1; id <= cap; id++)
    ASSERT_EQ(pair.request({1}), Bytes{1} + u32(id));
  const Bytes refused = error("gss: at most " + std::to_string(cap) + " contexts at a time");
  EXPECT_EQ(pair.request({1}), refused);
  EXPECT_EQ(pair.request({1}), refused);

  // The contexts held go on working.
  EXPECT_EQ(pair.request(tokenStep(cap, "continue")), Bytes{3} + u16(4) + text("more") + Bytes{0});
  // A deleted one makes room for exactly one, and the refusals used up no id.
  EXPECT_EQ(pair.request(Bytes{2} + u32(7)), Bytes{2});
  EXPECT_EQ(pair.request({1}), Bytes{1} + u32(cap + 1));
  EXPECT_EQ(pair.request({1}), refused);
  EXPECT_EQ(pair.request(tokenStep(cap + 1, "ok:alice@EX.TEST")),
            Bytes{3} + u16(4) + text("done") + Bytes{1} + str32("alice@EX.TEST") +
                str32("alice") + Bytes{0});
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(RootCoprocessGssTest, WhatDoesNotFitTheReplyIsAnErrorNotCutShort)
{
  ASSERT_EQ(pair.request({1}), Bytes{1} + u32(1));
  // Large tokens cross several frames both ways.
  std::string large(60000, 'e');
  EXPECT_EQ(pair.request(tokenStep(1, "echo:" + large)),
            Bytes{3} + u16(60000) + text(large) + Bytes{1} + str32("echo@EX") + str32("echo") +
                Bytes{0});
  EXPECT_EQ(pair.request(tokenStep(1, "big:65535")).size(), 1u + 2 + 65535 + 1);
  EXPECT_EQ(pair.request(tokenStep(1, "big:65536")),
            error("gss: output token longer than 65535 bytes"));

  std::string longest(256 - 3, 'p');
  Bytes ok = pair.request(tokenStep(1, "ok:" + longest + "@EX"));
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok[0], 3);
  ASSERT_EQ(pair.request({1}), Bytes{1} + u32(2));
  EXPECT_EQ(pair.request(tokenStep(2, "ok:" + longest + "x@EX")),
            error("gss: principal name longer than 256 bytes"));
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(RootCoprocessGssTest, ALibraryThatCannotBeUsedIsAnErrorReply)
{
  pointLinkAt(dir->path + "/nowhere.so");
  EXPECT_EQ(pair.request({1}), error("realpath(" + linkPath + "): No such file or directory (2)"));

  std::string file = useLibrary(GSS_STANDIN_FULL, 0664);
  EXPECT_EQ(pair.request({1}), error(file + ": permissions are not restrictive enough"));
  file = useLibrary(GSS_STANDIN_FULL, 0644, others[0]);
  EXPECT_EQ(pair.request({1}), error(file + ": permissions are not restrictive enough"));

  useLibrary(GSS_STANDIN_NODISPLAYSTATUS);
  EXPECT_EQ(pair.request({1}), error("GSS-API DLL not found"));

  // None of the failures used up an id.
  useLibrary(GSS_STANDIN_FULL);
  EXPECT_EQ(pair.request({1}), Bytes{1} + u32(1));
  EXPECT_EQ(pair.finish(), 0);
}

TEST_F(RootCoprocessGssTest, TheUnprivilegedSideRunsAnExchange)
{
  sso::GaiIpc gai(pair.channel.get());
  int id = gai.newContext();
  EXPECT_EQ(id, 1);

  plat::MBuf<unsigned char> out;
  plat::String principal("untouched"), user("stale");
  std::vector<plat::String> messages;
  const std::string more = "continue";
  EXPECT_FALSE(gai.process(id, (int)more.size(), reinterpret_cast<const unsigned char*>(more.data()),
                           out, principal, user, messages));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), "more");
  EXPECT_TRUE(out.wipe);
  EXPECT_TRUE(user.isNull());
  EXPECT_STREQ(principal.get(), "untouched");
  EXPECT_TRUE(messages.empty());

  // The token goes out of the buffer that receives the reply.
  const char done[] = "ok:nolocal.nokrb@EX.TEST";
  out.assignConcat((int)sizeof(done) - 1, done);
  EXPECT_TRUE(gai.process(id, out.length, out.data, out, principal, user, messages));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), "done");
  EXPECT_STREQ(principal.get(), "nolocal.nokrb@EX.TEST");
  EXPECT_STREQ(user.get(), "nolocal.nokrb@EX.TEST");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_STREQ(messages[2].get(), "Falling back to using principal name as account name");

  gai.deleteContext(id);
  // The coprocess's error text is raised on this side.
  try {
    gai.deleteContext(id);
    ADD_FAILURE() << "no error";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.text,
                 "Assertion 'i != contexts.end()' failed at libs/sso/unix/GssAcceptorImpl:36");
  }
  // A token that cannot travel is refused here, and the channel stays usable.
  std::vector<unsigned char> huge(65536, 'x');
  EXPECT_THROW(gai.process(2, (int)huge.size(), huge.data(), out, principal, user, messages),
               plat::Exception);
  EXPECT_EQ(gai.newContext(), 2);
  EXPECT_EQ(pair.finish(), 0);
}

}  // namespace
