/*
 * Checks the texts, type names and error numbers that the plat exception classes build, and what
 * the assertion macros do when a condition fails. Each exception object is built directly and its
 * fixed-size text compared, including messages too long to fit. The last tests separate the check
 * that throws, and so reaches a normal catch clause, from those that print the message and abort
 * the process.
 */
#include "lib1/plat/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(Exception, MessageIsCutAtUtf8Boundary)
{
  std::string ascii(300, 'a');
  plat::Exception e(ascii.c_str());
  EXPECT_EQ(std::strlen(e.text), 255u);
  EXPECT_STREQ(e.type, "");

  // The 255-byte limit falls inside the euro sign at bytes 254..256.
  std::string cut = std::string(253, 'b') + "\xE2\x82\xAC" + "after";
  // The text has room for 255 bytes, so a plain cut would keep two of the three bytes of the euro
  // sign. The whole character is dropped instead, which leaves the 253 letters.
  plat::Exception f(cut.c_str());
  EXPECT_EQ(std::string(f.text), std::string(253, 'b'));

  plat::Exception none(nullptr);
  EXPECT_STREQ(none.text, "");
  EXPECT_STREQ(none.type, "");

  plat::Exception full(ascii.c_str());
  // A full text stays as it is when more is appended; there is no error.
  full.appendf("%s", "more");
  EXPECT_EQ(std::string(full.text), std::string(255, 'a'));

  plat::Exception g(1, "n=%d %s", 5, "x");
  g.appendf(" (%s)", "y");
  EXPECT_STREQ(g.text, "n=5 x (y)");
  EXPECT_STREQ(g.type, "");
  plat::ExceptionFmt h("%s-%d", "a", 1);
  EXPECT_STREQ(h.text, "a-1");
  EXPECT_STREQ(h.type, "");
}

TEST(SystemException, MessageForms)
{
  // An empty or null context drops the ": " separator too, while the number in parentheses is
  // present even for error 0.
  struct Case {
    const char* context;
    int err;
    std::string want;
  } cases[] = {
      {"", 0, "Success (0)"},
      {nullptr, 0, "Success (0)"},
      {"fileUnlock", 0, "fileUnlock: Success (0)"},
      {"getcwd", ENOENT, std::string("getcwd: ") + std::strerror(ENOENT) + " (2)"},
      {"", EACCES, std::string(std::strerror(EACCES)) + " (13)"},
      {"x", 123456, "x: Unknown error 123456 (123456)"},
  };
  for (const auto& c : cases) {
    plat::SystemException e(c.context, c.err);
    EXPECT_EQ(std::string(e.text), c.want);
    EXPECT_STREQ(e.type, "System");
    EXPECT_EQ(e.error, c.err);
  }

  plat::SystemExceptionFmt f("fileRename(%s,%s)", EXDEV, "/a", "/b");
  EXPECT_EQ(std::string(f.text),
            std::string("fileRename(/a,/b): ") + std::strerror(EXDEV) + " (18)");
  EXPECT_STREQ(f.type, "System");
  EXPECT_EQ(f.error, EXDEV);

  // The constructor takes no error code and picks it up from errno, so errno must be set directly
  // before it.
  errno = EBADF;
  plat::StdlibException s("fclose()");
  EXPECT_EQ(std::string(s.text), std::string("fclose(): ") + std::strerror(EBADF) + " (9)");
  EXPECT_STREQ(s.type, "Stdlib");
  EXPECT_EQ(s.error, EBADF);

  // A long context leaves the suffix cut, never the buffer overrun.
  std::string longCtx(250, 'c');
  // The context and ": " take 250 + 2 = 252 bytes, so just 3 bytes of the system's error text
  // still fit.
  plat::SystemException l(longCtx.c_str(), ENOENT);
  EXPECT_EQ(std::strlen(l.text), 255u);
  EXPECT_EQ(std::string(l.text).substr(0, 252), longCtx + ": ");
}

TEST(SystemException, CaughtAsBaseAndCopiedWhole)
{
  try {
    throw plat::SystemException("mkDir(/x)", EEXIST);
  } catch (const plat::Exception& caught) {
    // Copying into a base object slices off the derived part; type and text survive because they
    // are stored in the base.
    plat::Exception e(caught);
    EXPECT_STREQ(e.type, "System");
    EXPECT_TRUE(std::strncmp(e.text, "mkDir(/x): ", 11) == 0);
  }
}

TEST(AssertionFail, TextAndDetail)
{
  plat::AssertionFail a("p >= ptr && p <= end", "lib1/rdr/InStream", 42);
  EXPECT_STREQ(a.text, "Assertion 'p >= ptr && p <= end' failed at lib1/rdr/InStream:42");
  EXPECT_STREQ(a.type, "AssertionFail");
  EXPECT_EQ(a.line, 42u);
  a.appendMessage("Bad UTF-8 in %s", "key");
  EXPECT_STREQ(a.text,
               "Assertion 'p >= ptr && p <= end' failed at lib1/rdr/InStream:42: Bad UTF-8 in key");
}

TEST(AssertionFail, ThrowingCheckReachesOrdinaryHandlers)
{
  // The condition text in the message is the macro argument as written, so it shows the variable i
  // and not the value 16.
  auto check = [](int i) { PLAT_CHECK_AT(i >= 0 && i <= 15, "lib1/plat/Hex", 7); };
  EXPECT_NO_THROW(check(3));
  try {
    check(16);
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "Assertion 'i >= 0 && i <= 15' failed at lib1/plat/Hex:7");
    EXPECT_STREQ(e.type, "AssertionFail");
  }
}

TEST(AssertionDeathTest, FatalChecksPrintAndAbort)
{
  // The statement runs in a child process, and the pattern is matched against what that child
  // writes to stderr.
  EXPECT_DEATH(PLAT_ASSERT_AT(1 == 2, "lib1/rdr/FramedInStream", 123),
               "^Assertion '1 == 2' failed at lib1/rdr/FramedInStream:123\n");
  EXPECT_DEATH(PLAT_ASSERT_MSG_AT(false, "lib1/loc/Localize", 86, "Bad UTF-8 in %s", "k"),
               "Assertion 'false' failed at lib1/loc/Localize:86: Bad UTF-8 in k\n");
  // The plain form names the source file relative to the tree.
  EXPECT_DEATH(PLAT_ASSERT(0), "Assertion '0' failed at tests/lib1/plat/ExceptionTest.cxx:[0-9]+");
  // Checking for SIGABRT tells a real abort from an ordinary exit with a failure code.
  EXPECT_EXIT(plat::failAssertion(plat::AssertionFail("0", "f", 1)), testing::KilledBySignal(SIGABRT),
              "Assertion '0' failed at f:1");
}

}  // namespace
