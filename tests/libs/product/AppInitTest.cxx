// Application start-up. Each start-up runs in a child of its own, since it
// sets the environment, the application's identity and the parameters of
// the whole process.

#include "libs/product/AppInit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "libs/product/ProductTexts.h"
#include "tests/support/InChild.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

plat::LogWriter vlog("AppInitTest");

const uid_t nobody = 65534;

// Gives the value in force as text, with null turned into an empty string so that EXPECT_EQ can
// compare it.
std::string active(const char* name)
{
  plat::String text;
  text.adopt(plat::Configuration::global().getParamOrThrow(name)->getActiveText());
  return text.get() ? text.get() : "";
}

// Gives 0 when stat fails, so a missing directory can't pass for one with mode 0700. The mask
// keeps the set-ID and sticky bits, so a stray one fails the comparison as well.
mode_t modeOf(const std::string& path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

// A program directory with an executable "tool.exe" and the product
// directory "qel" beside it, and a home directory for an ordinary user.
class AppInitTest : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run start-up as root and as another user";
    // Mode 0755 lets the unprivileged user reach the program below it.
    dir.reset(new testsupport::TempDir("/tmp", "appinit", 0755));
    top = dir->path;
    programDir = top + "/bin";
    home = top + "/home";
    ASSERT_EQ(0, mkdir(programDir.c_str(), 0755));
    ASSERT_EQ(0, mkdir((programDir + "/qel").c_str(), 0755));
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    // Created by root, the home must be handed over before start-up as the user can create .qel in
    // it.
    ASSERT_EQ(0, chown(home.c_str(), nobody, nobody));
    program = programDir + "/tool.exe";
    testsupport::writeFile(program, "#!/bin/sh\n");
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
  }

  // In the child: becomes the ordinary user with HOME set.
  void becomeUser()
  {
    // The group goes first: once the user ID is dropped, the process may no longer change its
    // group. Setting real, effective and saved IDs leaves no way back to root, which is why this
    // must only run in a child.
    ASSERT_EQ(0, setresgid(nobody, nobody, nobody));
    ASSERT_EQ(0, setresuid(nobody, nobody, nobody));
    setenv("HOME", home.c_str(), 1);
  }

  void expectStatusZero(const std::function<void()>& body)
  {
    // Failures recorded in the child's copy of the test don't reach this process, so the exit
    // status has to carry them.
    EXPECT_EQ(0, testsupport::runInChild(body));
  }

  std::unique_ptr<testsupport::TempDir> dir;
  std::string top, programDir, home, program;
};

}  // namespace

TEST_F(AppInitTest, OrdinaryUserKeepsHisHome)
{
  expectStatusZero([&] {
    becomeUser();
    // With no name given, the name comes from the path: bin/tool.exe becomes tool, which also
    // names the log file and the user's config file.
    AppInit::init(program.c_str(), nullptr, nullptr, nullptr, false, true);
    EXPECT_STREQ("tool", os::AppInfo::app()) << "the base name without .exe";
    EXPECT_STREQ("Calvant", os::AppInfo::company());
    EXPECT_STREQ("qel", os::AppInfo::pathComponent());
    EXPECT_EQ(home, std::getenv("HOME"));
    EXPECT_STREQ("/etc/qel", os::AppInfo::systemConfigDir.get());
    EXPECT_EQ(home + "/.qel", os::AppInfo::userDir.get());
    EXPECT_EQ(home + "/.qel/config.d", os::AppInfo::userConfigDir.get());
    EXPECT_EQ(home + "/.qel/config.d/tool", os::AppInfo::userConfigFile.get());
    EXPECT_EQ(0700u, modeOf(home + "/.qel"));
    EXPECT_EQ(0700u, modeOf(home + "/.qel/config.d"));
    EXPECT_EQ("$HOME/.qel", active("LogDir"));
    EXPECT_EQ("tool.log", active("LogFile"));
    EXPECT_EQ("*:stderr:10", active("Log"));
    std::vector<plat::String> dirs = loc::Localize::instance().directories;
    // Guards the indexing below; the system directory precedes the one beside the program.
    ASSERT_EQ(2u, dirs.size());
    EXPECT_STREQ("/etc/qel", dirs[0].get());
    EXPECT_EQ(programDir + "/qel", dirs[1].get());
  });
}

TEST_F(AppInitTest, RootTakesHomeFromThePasswordDatabase)
{
  expectStatusZero([&] {
    // Root's real home stays untouched: this child sees an empty one.
    ASSERT_EQ(0, unshare(CLONE_NEWNS));
    // Without private propagation, the mount on /root could spread from this namespace to the
    // host's. It has to come after unshare and before the tmpfs mount.
    ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
    ASSERT_EQ(0, mount("tmpfs", "/root", "tmpfs", 0, "mode=0700"));
    // An existing user directory is made private.
    ASSERT_EQ(0, mkdir("/root/.qel", 0755));
    // A HOME that points elsewhere shows that start-up replaces it for root.
    setenv("HOME", home.c_str(), 1);
    AppInit::init(program.c_str(), "Rido-root", nullptr, "*:stderr:0", true, true);
    EXPECT_STREQ("Rido-root", os::AppInfo::app());
    EXPECT_STREQ("/root", std::getenv("HOME"));
    EXPECT_STREQ("/root/.qel", os::AppInfo::userDir.get());
    EXPECT_EQ(0700u, modeOf("/root/.qel"));
    EXPECT_EQ(0700u, modeOf("/root/.qel/config.d"));
    EXPECT_EQ("/var/log", active("LogDir"));
    EXPECT_EQ("Rido-root.log", active("LogFile"));
    EXPECT_EQ("*:stderr:0", active("Log"));
    // The given name must displace the one from the executable everywhere in the line; the space
    // in the next search makes sure the name ends there.
    EXPECT_EQ(std::string::npos, std::string(ProductTexts::nameLine()).find("tool"));
    EXPECT_EQ(0u, std::string(ProductTexts::nameLine()).find("Rido-root "));
  });
}

TEST_F(AppInitTest, PolicyFilesWinOverPreferences)
{
  std::string product = programDir + "/qel";
  ASSERT_EQ(0, mkdir((product + "/config.d").c_str(), 0755));
  ASSERT_EQ(0, mkdir((product + "/policy.d").c_str(), 0755));
  // LogDir is in both files and LogFile only in the preferences, so one run shows both that policy
  // wins and that preferences are still read.
  testsupport::writeFile(product + "/config.d/common", "LogDir=/from/preference\nLogFile=pref.log\n");
  testsupport::writeFile(product + "/policy.d/tool", "LogDir=/from/policy\n");
  // Each round needs a fresh child, since the first one's parameters would otherwise persist.
  // Without loading, both files are ignored and the defaults show.
  for (bool load : {true, false}) {
    expectStatusZero([&] {
      becomeUser();
      AppInit::init(program.c_str(), nullptr, nullptr, nullptr, false, load);
      EXPECT_EQ(load ? "/from/policy" : "$HOME/.qel", active("LogDir"));
      EXPECT_EQ(load ? "pref.log" : "tool.log", active("LogFile"));
    });
  }
}

TEST_F(AppInitTest, FileLoggingOnlyWhenAskedWithTheBannerOnTop)
{
  std::string logDir = home + "/logs";
  ASSERT_EQ(0, mkdir((programDir + "/qel/config.d").c_str(), 0755));
  // The configuration asks for file logging in both rounds; only the enable argument differs. The
  // log directory isn't created here.
  testsupport::writeFile(programDir + "/qel/config.d/common", "Log=*:file:100\nLogDir=" + logDir + "\n");
  for (bool enable : {false, true}) {
    std::string logFile = logDir + "/tool.log";
    unlink(logFile.c_str());
    expectStatusZero([&] {
      becomeUser();
      // Set before init, because the checks below look for the English banner.
      plat::Configuration::global().setParam("Locale", "en", 50);
      AppInit::init(program.c_str(), nullptr, nullptr, nullptr, enable, true);
      vlog.error("written or dropped");
    });
    std::string text = testsupport::readFile(logFile);
    if (!enable) {
      EXPECT_TRUE(text == "" || text == "<missing>") << text;
      continue;
    }
    // The banner heads the file, with the signs spelt out.
    EXPECT_EQ(0u, text.find("tool 1.0.0 (r1) x64 (")) << text;
    EXPECT_NE(std::string::npos, text.find("Copyright (C)")) << text;
    EXPECT_EQ(std::string::npos, text.find("\xC2\xA9")) << text;
    EXPECT_NE(std::string::npos, text.find("AppInitTest: written or dropped")) << text;
  }
}

TEST_F(AppInitTest, ProductTextsFollowTheLanguage)
{
  expectStatusZero([&] {
    becomeUser();
    plat::Configuration::global().setParam("Locale", "en", 50);
    AppInit::init(program.c_str(), nullptr, nullptr, nullptr, false, false);
    // Copies, so that the comparison at the end uses the text from before the language change.
    std::string name = ProductTexts::nameLine();
    std::string notices = ProductTexts::noticesAddress();
    EXPECT_NE(std::string::npos,
              std::string(ProductTexts::aboutPlain()).find("All rights reserved"));

    // No rebuild is requested after this: the texts have to follow the parameter by themselves,
    // while the name line and the notices address stay the same.
    plat::Configuration::global().setParam("Locale", "de", 50);
    EXPECT_NE(std::string::npos,
              std::string(ProductTexts::aboutPlain()).find("Alle Rechte vorbehalten"));
    EXPECT_NE(std::string::npos,
              std::string(ProductTexts::aboutMarkedUp()).find("Alle Rechte vorbehalten"));
    EXPECT_NE(std::string::npos,
              std::string(ProductTexts::banner()).find("Alle Rechte vorbehalten"));
    EXPECT_EQ(name, ProductTexts::nameLine());
    EXPECT_EQ(notices, ProductTexts::noticesAddress());
  });
}

TEST_F(AppInitTest, FailsWithoutItsOwnExecutable)
{
  expectStatusZero([&] {
    becomeUser();
    try {
      AppInit::init((programDir + "/missing").c_str(), nullptr, nullptr, nullptr, false, false);
      // Reached only if init returns, which would otherwise let the test pass unnoticed.
      ADD_FAILURE() << "start-up went on";
    } catch (plat::Exception& e) {
      EXPECT_STREQ("Error: could not find program executable", e.text);
    }
  });
}
