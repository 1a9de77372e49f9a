#include "libs/sso/unix/GssApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib1/plat/Exception.h"
#include "libs/sso/unix/GssException.h"
#include "tests/libs/sso/support/StandInFixture.h"

namespace {

using ssotest::StandInFixture;

// The object is gone on return, so each call binds anew; "bound" stands for no exception.
std::string bindError()
{
  try {
    sso::GssApi api;
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "bound";
}

class GssApiTest : public StandInFixture {};

TEST_F(GssApiTest, BindsTheResolvedLibraryAndLogsItsRealPath)
{
  std::string file = useLibrary(GSS_STANDIN_FULL);
  sso::GssApi api;
  EXPECT_TRUE(api.krb5Usable);
  EXPECT_NE(api.gss_localname, nullptr);
  EXPECT_NE(api.krb5_get_error_message, nullptr);
  EXPECT_EQ(logged(30), std::vector<std::string>{"Bind to " + file});

  plat::String path;
  sso::GssApi::libraryPath(path);
  EXPECT_STREQ(path.get(), file.c_str());
  EXPECT_TRUE(sso::GssApi::isConfigured());
}

TEST_F(GssApiTest, TheLinkItselfMayBelongToAnyone)
{
  useLibrary(GSS_STANDIN_FULL);
  // lchown changes the link and not its target, so the library file keeps its owner, and that is
  // the one that counts.
  ASSERT_EQ(lchown(linkPath.c_str(), others[0], others[0]), 0);
  EXPECT_EQ(bindError(), "bound");
}

TEST_F(GssApiTest, RefusesALibraryOthersCouldChange)
{
  // Mode 0664 lets the group write, 0646 others and 0666 both. The last two cases give nobody but
  // the owner write access, yet the owner is a foreign user, who could change the file.
  struct Case {
    mode_t mode;
    uid_t owner;
  } cases[] = {{0664, 0}, {0646, 0}, {0666, 0}, {0644, others[0]}, {0600, others[1]}};
  for (const Case& c : cases) {
    std::string file = useLibrary(GSS_STANDIN_FULL, c.mode, c.owner);
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " uid " << std::dec << c.owner);
    try {
      sso::GssApi api;
      ADD_FAILURE() << "bound";
    } catch (sso::GssSecurityExceptionFmt& e) {
      EXPECT_EQ(std::string(e.text), file + ": permissions are not restrictive enough");
      EXPECT_STREQ(e.type, "");
    }
    EXPECT_FALSE(sso::GssApi::isConfigured());
  }
  // Why it is not configured is told at debug level only.
  EXPECT_FALSE(logged(100).empty());
  EXPECT_TRUE(logged(30).empty());
}

TEST_F(GssApiTest, RefusesALibraryInADirectoryOthersCouldChange)
{
  std::string sub = dir->path + "/lib";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  std::string file = sub + "/libgss.so";
  {
    // Both streams close at the end of this block, so the copy is fully written before it is
    // bound.
    std::ifstream in(GSS_STANDIN_FULL, std::ios::binary);
    std::ofstream out(file, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  pointLinkAt(file);
  // Binding works first with the directory at 0755, so the refusals below come from the
  // directory's changes alone.
  EXPECT_EQ(bindError(), "bound");

  // Group-writable, other-writable (even with the sticky bit, as /tmp is),
  // and owned by another user: each lets someone else swap the file.
  struct Case {
    mode_t mode;
    uid_t owner;
  } cases[] = {{0775, 0}, {0757, 0}, {01777, 0}, {0755, others[0]}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " uid " << std::dec << c.owner);
    ASSERT_EQ(chown(sub.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.mode), 0);
    EXPECT_EQ(bindError(), sub + ": permissions are not restrictive enough");
  }
}

TEST_F(GssApiTest, RefusesWhatIsNotARegularFile)
{
  std::string sub = dir->path + "/notafile";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  pointLinkAt(sub);
  EXPECT_EQ(bindError(), sub + ": not a regular file");
}

TEST_F(GssApiTest, AMissingLinkOrTargetFailsBeforeAnythingIsOpened)
{
  // No link at all, a link to nothing, and a loop of links: the path's own
  // error, not the loader's.
  std::string missing = bindError();
  EXPECT_NE(missing, "bound");
  EXPECT_NE(missing, "GSS-API DLL not found");

  pointLinkAt(dir->path + "/nowhere.so");
  std::string dangling = bindError();
  EXPECT_NE(dangling, "bound");
  EXPECT_NE(dangling, "GSS-API DLL not found");

  dir->link(linkPath, "loop");
  // This closes a cycle: the link points at "loop", which points back at the link.
  pointLinkAt(dir->path + "/loop");
  std::string loop = bindError();
  EXPECT_NE(loop, "bound");
  EXPECT_NE(loop, "GSS-API DLL not found");
  EXPECT_TRUE(logged(30).empty());
  EXPECT_FALSE(sso::GssApi::isConfigured());
}

TEST_F(GssApiTest, AFileTheLoaderRefusesIsNotFound)
{
  std::string file = dir->path + "/notalibrary.so";
  std::ofstream(file) << "not a shared object\n";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  pointLinkAt(file);
  EXPECT_EQ(bindError(), "GSS-API DLL not found");
  // The loader's own reason goes to the log.
  ASSERT_EQ(logged(30).size(), 1u);
  EXPECT_NE(logged(30)[0].find("notalibrary.so"), std::string::npos) << logged(30)[0];
}

TEST_F(GssApiTest, ALibraryWithoutARequiredFunctionIsNotFound)
{
  useLibrary(GSS_STANDIN_NODISPLAYSTATUS);
  EXPECT_EQ(bindError(), "GSS-API DLL not found");
  // The one error names the missing function, and the empty list at 30 shows that no "Bind to"
  // line was logged.
  std::vector<std::string> errors = logged(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("GSS library error: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("gss_display_status"), std::string::npos) << errors[0];
  EXPECT_TRUE(logged(30).empty());
}

TEST_F(GssApiTest, OptionalFunctionsDecideWhetherKerberosIsUsable)
{
  {
    useLibrary(GSS_STANDIN_GSSONLY);
    sso::GssApi api;
    EXPECT_FALSE(api.krb5Usable);
    EXPECT_EQ(api.gss_localname, nullptr);
    EXPECT_EQ(api.krb5_init_context, nullptr);
  }
  {
    // Kerberos counts as usable only as a set: krb5_aname_to_localname is found here, but without
    // krb5_free_principal it is not used.
    useLibrary(GSS_STANDIN_NOFREEPRINCIPAL);
    sso::GssApi api;
    EXPECT_FALSE(api.krb5Usable);
    EXPECT_NE(api.krb5_aname_to_localname, nullptr);
    EXPECT_EQ(api.krb5_free_principal, nullptr);
  }
  {
    useLibrary(GSS_STANDIN_KRB5ONLY);
    sso::GssApi api;
    EXPECT_TRUE(api.krb5Usable);
    EXPECT_EQ(api.gss_localname, nullptr);
  }
}

TEST_F(GssApiTest, StatusCheck)
{
  useLibrary(GSS_STANDIN_FULL);
  sso::GssApi api;
  // A minor of 0 adds no minor text. The minor ends the line as signed decimal, so 0xdead gives
  // 57005 and 0xffffffff gives -1. The last major is 3 << 24 plus 1 for GSS_S_CONTINUE_NEEDED,
  // hence 03000001; its calling error outweighs the continue bit, so it throws.
  struct Case {
    OM_uint32 major;
    OM_uint32 minor;
    const char* text;
  } errors[] = {
      {GSS_S_FAILURE, 0, "accept_sec_context: standin major d0000 (000d0000:00000000, 0)"},
      {GSS_S_FAILURE, 5,
       "accept_sec_context: standin major d0000: standin minor 5 (000d0000:00000005, 5)"},
      // A status the library cannot describe.
      {GSS_S_FAILURE, 0xdead,
       "accept_sec_context: standin major d0000: <unknown> (000d0000:0000dead, 57005)"},
      // A calling error, with a supplementary bit besides.
      {GSS_S_CALL_BAD_STRUCTURE | GSS_S_CONTINUE_NEEDED, 0xffffffffu,
       "accept_sec_context: standin major 3000001: standin minor 4294967295 "
       "(03000001:ffffffff, -1)"},
  };
  for (const Case& c : errors) {
    try {
      api.checkStatus(c.major, c.minor, "accept_sec_context");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (sso::GssError& e) {
      EXPECT_STREQ(e.text, c.text);
      EXPECT_EQ(e.major, c.major);
      EXPECT_EQ(e.minor, c.minor);
      EXPECT_STREQ(e.type, "");
    }
  }
  EXPECT_TRUE(logged(30).size() == 1u);  // only "Bind to"

  // A continue status is no error but logs a line, which raises the count from one to two.
  api.checkStatus(GSS_S_CONTINUE_NEEDED, 0, "accept_sec_context");
  ASSERT_EQ(logged(30).size(), 2u);
  EXPECT_EQ(logged(30)[1], "Continue needed...");
  api.checkStatus(GSS_S_COMPLETE, 0, "accept_sec_context");
  // Supplementary bits neither throw nor log, even two at once with a minor of 3.
  api.checkStatus(GSS_S_DUPLICATE_TOKEN, 0, "accept_sec_context");
  api.checkStatus(GSS_S_OLD_TOKEN | GSS_S_GAP_TOKEN, 3, "accept_sec_context");
  EXPECT_EQ(logged(30).size(), 2u);
}

TEST(GssApiDeathTest, TheLinkPathMustBeAbsolute)
{
  const char* saved = sso::GssApi::dllPath_;
  // The block runs in a child process, so the relative path is set there and the abort does not
  // end the test program. The pattern wants the failed condition first and then the source name.
  EXPECT_DEATH(
      {
        sso::GssApi::dllPath_ = "etc/qel/ssolib";
        plat::String path;
        sso::GssApi::libraryPath(path);
      },
      "dllPath_\\[0\\] == '/'.*libs/sso/unix/GssApi");
  sso::GssApi::dllPath_ = saved;
}

}  // namespace
