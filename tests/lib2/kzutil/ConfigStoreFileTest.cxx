/*
 * Tests how the file-based configuration store finds, reads and writes its files. The fixture
 * builds a private directory tree, points the process-wide application identity at it and offers a
 * parameter set with four parameters. Tests write files into the tree, load them at priority 50
 * for preferences or 0 for policy, and then check values, priorities and log lines. The tests of
 * run-time changes go the other way and compare the user's file after a save or removal.
 */
#include "lib2/kzutil/ConfigStoreFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib1/os/AppInfo.h"
#include "lib1/os/unix/Executable.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/StringParameter.h"
#include "tests/support/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/TempDir.h"

namespace {

using kzutil::ConfigStoreFile;
using testsupport::readFile;
using testsupport::testLogger;

// Sends the file reader's and the parameter sets' information to the test
// destination while it lives.
class Capture : public testsupport::LogCapture {
public:
  Capture() : testsupport::LogCapture("FileConfig:test:30,Configuration:test:30") {}
};

// The lines recorded so far, each as "<writer>: <text>".
std::vector<std::string> logged()
{
  std::vector<std::string> out;
  for (const testsupport::LogLine& l : testLogger().lines)
    out.push_back(l.logName + ": " + l.text);
  return out;
}

std::string activeText(const plat::ConfigParameter& p)
{
  // The caller owns the array that getActiveText returns; the unique_ptr frees it once the text
  // has been copied into the result.
  std::unique_ptr<char[]> t(p.getActiveText());
  return t.get();
}

std::vector<std::string> texts(const std::vector<plat::String>& list)
{
  std::vector<std::string> out;
  for (const plat::String& s : list)
    out.push_back(s.get());
  return out;
}

// A product, system and user directory tree under a temporary directory,
// given to the application identity in place of the real ones, so that
// nothing of the machine's own configuration is read or touched.
class ConfigStoreFileTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    root = tmp.path;
    // Traversable, so that a child that drops its privileges can reach
    // the files.
    chmod(root.c_str(), 0755);
    // The product directory sits beside the fake executable, root/bin/prog, because the store
    // derives it from the program's own path.
    product = root + "/bin/qel";
    system = root + "/etc/qel";
    user = root + "/home/.qel";
    // mkdir makes one level at a time, so parents come before children. The config.d and policy.d
    // directories not made here appear when writeFile first needs them.
    for (const std::string& d : {root + "/bin", product, root + "/etc", system, root + "/home",
                                 user, user + "/config.d"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    exe = root + "/bin/prog";
    writeFile(exe, "#!/bin/sh\n");
    chmod(exe.c_str(), 0755);

    os::AppInfo::set("app", "Company", "qel", nullptr, nullptr);
    os::AppInfo::systemConfigDir = system.c_str();
    os::AppInfo::userDir = user.c_str();
    os::AppInfo::userConfigDir = (user + "/config.d").c_str();
    os::AppInfo::userConfigFile = (user + "/config.d/app").c_str();
    os::setOwnExecutable(exe.c_str());
  }
  void TearDown() override
  {
    // These settings are static and outlive the fixture, so they are cleared to keep this test's
    // directories out of the next test.
    os::setOwnExecutable(nullptr);
    os::AppInfo::systemConfigDir = nullptr;
    os::AppInfo::userDir = nullptr;
    os::AppInfo::userConfigDir = nullptr;
    os::AppInfo::userConfigFile = nullptr;
  }

  static void writeFile(const std::string& path, const std::string& content)
  {
    std::string dir = path.substr(0, path.rfind('/'));
    // The result is ignored because the directory often exists already. Only the last level is
    // made, so its parent must be there.
    mkdir(dir.c_str(), 0755);
    testsupport::writeFile(path, content);
  }

  // Every file the store may read sets Last to its own name and Seen_<name>
  // is appended to Trail, so the values show what was read in which order.
  void writeEveryFile()
  {
    // Six directories with three names give 18 files, of which the store reads 12. The other six,
    // such as everything in the user's policy.d, would show up in the values or the log if they
    // were read by mistake.
    for (const std::string& dir : {product + "/config.d", product + "/policy.d",
                                   system + "/config.d", system + "/policy.d",
                                   user + "/config.d", user + "/policy.d"}) {
      for (const char* name : {"common", "common.custom", "app"}) {
        std::string path = dir + "/" + name;
        writeFile(path, "Last=" + path + "\n");
      }
    }
  }

  std::string loadError(int priority)
  {
    try {
      ConfigStoreFile store;
      // An empty answer means that the load succeeded. Whatever was set before a failure stays in
      // the fixture's set, where the caller can inspect it.
      store.load(priority, &set);
    } catch (plat::Exception& e) {
      return e.text;
    }
    return "";
  }

  testsupport::TempDir tmp{"rido-configstore"};
  std::string root, product, system, user, exe;
  // Must be declared before the parameters: they receive its address when they are constructed,
  // and members are destroyed in reverse order, so the set also outlives them.
  plat::Configuration set{"Test"};
  plat::StringParameter last{"Last", "help", "none", false, &set};
  plat::IntParameter number{"Number", "help", 1, false, &set};
  plat::StringParameter text{"Text", "help", "default", false, &set};
  plat::BoolParameter flag{"Flag", "help", false, false, &set};
};

TEST_F(ConfigStoreFileTest, FileListFollowsTheDirectories)
{
  ConfigStoreFile store;
  EXPECT_EQ(kzutil::ConfigStore::instance, &store);
  // Index 50 holds the preference files and index 0 the policy files, in reading order.
  // "common.custom" appears only among the product and system preferences.
  EXPECT_EQ(texts(store.paths[50]),
            (std::vector<std::string>{
                product + "/config.d/common", product + "/config.d/common.custom",
                product + "/config.d/app", system + "/config.d/common",
                system + "/config.d/common.custom", system + "/config.d/app",
                user + "/config.d/common", user + "/config.d/app"}));
  EXPECT_EQ(texts(store.paths[0]),
            (std::vector<std::string>{product + "/policy.d/common", product + "/policy.d/app",
                                      system + "/policy.d/common", system + "/policy.d/app"}));
}

TEST_F(ConfigStoreFileTest, UnknownDirectoriesAreLeftOut)
{
  os::setOwnExecutable(root.c_str());  // not an executable: the own path is unknown
  // Clearing userDir alone is enough to drop the user's files, although userConfigDir and
  // userConfigFile are still set.
  os::AppInfo::userDir = nullptr;
  {
    ConfigStoreFile store;
    EXPECT_EQ(texts(store.paths[50]),
              (std::vector<std::string>{system + "/config.d/common",
                                        system + "/config.d/common.custom",
                                        system + "/config.d/app"}));
    EXPECT_EQ(texts(store.paths[0]),
              (std::vector<std::string>{system + "/policy.d/common", system + "/policy.d/app"}));
  }
  // The store of the inner scope has been destroyed by now, which must also clear the instance
  // pointer.
  EXPECT_EQ(kzutil::ConfigStore::instance, nullptr);
}

TEST_F(ConfigStoreFileTest, LoadReadsPreferencesThenPolicyInOrder)
{
  writeEveryFile();
  // Replaces three of the files just written. Number is set twice, 5 by the system and then 6 by
  // the user, to show that the later file wins; Text is set by one preference file only, so it
  // must survive the files after it.
  writeFile(system + "/config.d/common", "Number=5\nText=system preference\n");
  writeFile(user + "/config.d/app", "Number=6\nLast=user app\n");
  writeFile(system + "/policy.d/common", "Text=system policy\n");

  Capture capture;
  ConfigStoreFile store;
  store.load(50, &set);
  // The user's own file is read last and wins among the preferences.
  EXPECT_EQ(activeText(last), "user app");
  EXPECT_EQ(number.getInt(), 6);
  EXPECT_EQ(activeText(text), "system preference");
  EXPECT_EQ(text.getPriority(), 50);

  // Policy has the lower number and the higher rank: a value set at 0 overrides the one set at 50.
  store.load(0, &set);
  EXPECT_EQ(activeText(last), system + "/policy.d/app");
  EXPECT_EQ(last.getPriority(), 0);
  EXPECT_EQ(activeText(text), "system policy");

  std::vector<std::string> reads;
  for (const std::string& line : logged()) {
    // The path is taken as the text after the last space of the line, so the temporary directory's
    // path must not contain spaces.
    if (line.rfind("FileConfig: ", 0) == 0)
      reads.push_back(line.substr(line.rfind(' ') + 1));
  }
  // "common.custom" only where it belongs; the user's and policy ones are
  // never read.
  EXPECT_EQ(reads, (std::vector<std::string>{
                       product + "/config.d/common", product + "/config.d/common.custom",
                       product + "/config.d/app", system + "/config.d/common",
                       system + "/config.d/common.custom", system + "/config.d/app",
                       user + "/config.d/common", user + "/config.d/app",
                       product + "/policy.d/common", product + "/policy.d/app",
                       system + "/policy.d/common", system + "/policy.d/app"}));
  EXPECT_EQ(logged().front(), "FileConfig: Reading Test Configuration from " + product +
                                          "/config.d/common");

  // Drops the lines about reading, so that the next comparison sees only what logValues writes.
  testLogger().lines.clear();
  set.logValues();
  // Policy values are listed before preferences, not in the order of declaration, and Flag is
  // missing because nothing set it.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "Configuration: Last=" + system + "/policy.d/app (Policy overriding preference)",
                "Configuration: Text=system policy (Policy overriding preference)",
                "Configuration: Number=6 (Preference)"}));
}

TEST_F(ConfigStoreFileTest, LoadAllAndMissingFiles)
{
  // No files at all: everything keeps its default.
  {
    ConfigStoreFile store;
    store.loadAll(true, &set);
  }
  EXPECT_EQ(activeText(last), "none");
  // 100 is the priority of a parameter that still has its default.
  EXPECT_EQ(last.getPriority(), 100);

  // A boolean name without a value counts as true.
  writeFile(system + "/config.d/app", "Flag\n");
  writeFile(system + "/policy.d/app", "Number=9\n");
  {
    ConfigStoreFile store;
    // With false only the preferences are read, so Number keeps its default of 1 although the
    // policy file says 9. The second call, with true, brings in the policy value at priority 0.
    store.loadAll(false, &set);
    EXPECT_TRUE(flag.getBool());
    EXPECT_EQ(number.getInt(), 1);
    store.loadAll(true, &set);
    EXPECT_EQ(number.getInt(), 9);
    EXPECT_EQ(number.getPriority(), 0);
  }
}

TEST_F(ConfigStoreFileTest, NullSetMeansGlobal)
{
  // Without a set argument the parameter joins the global configuration, which outlives the test;
  // being static, the parameter stays valid there. Its value is unset at the end so that 77 does
  // not linger.
  static plat::IntParameter globalNumber("KzTestNumber", "help", 1);
  writeFile(user + "/config.d/common", "KzTestNumber=77\n");
  ConfigStoreFile store;
  store.load(50, nullptr);
  EXPECT_EQ(globalNumber.getInt(), 77);
  globalNumber.unset(50, false);
}

TEST_F(ConfigStoreFileTest, MalformedFilesStopTheLoad)
{
  // The first text holds a backslash followed by "t", whose code is 0x74. The second value is one
  // character longer than 262144, which is 256 KiB. The third is an overlong UTF-8 form of the
  // zero character; its empty message means that any text after the prefix will do.
  struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"Number=2\nText=a\\tb\n", "bad escape code 0x74"},
      {"Number=2\nText=" + std::string(262145, 'x') + "\n", "String exceeds maximum length"},
      {"Number=2\nText=\xc0\x80\n", ""},
  };
  for (const auto& c : cases) {
    // Clears the 2 left by the previous case, so that finding 2 again proves that this load read
    // the line before the bad one.
    number.unset(50, false);
    writeFile(system + "/config.d/common.custom", c.content);
    writeFile(system + "/config.d/app", "Flag=1\n");
    std::string error = loadError(50);
    std::string prefix = "Error reading " + system + "/config.d/common.custom: ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    if (!c.message.empty())
      EXPECT_EQ(error.substr(prefix.size()), c.message);
    else
      EXPECT_GT(error.size(), prefix.size());
    // The lines before the bad one stay set; the later files are not read.
    EXPECT_EQ(number.getInt(), 2);
    EXPECT_FALSE(flag.getBool());
  }
}

// Runs body in a forked child that has become the user nobody; answers what
// the body returned, or "SKIP" when the child cannot change its identity.
std::string asNobody(const std::function<std::string()>& body)
{
  // The body's result must be a string, since changes made to memory in the child do not reach the
  // parent.
  return testsupport::inChild([&] { return testsupport::becomeNobody() ? body() : "SKIP"; });
}

TEST_F(ConfigStoreFileTest, UnreadableFileStopsTheLoad)
{
  // Root is needed twice: to become another user, and to own a file with mode 0600 that this user
  // cannot open.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a file that the child cannot read";
  writeFile(system + "/config.d/common", "Number=3\n");
  writeFile(system + "/config.d/common.custom", "Text=private\n");
  chmod((system + "/config.d/common.custom").c_str(), 0600);
  writeFile(system + "/config.d/app", "Flag=1\n");

  std::string result = asNobody([this] {
    std::string error = loadError(50);
    // Joins the child's view into one string: Number=3 from the file before the unreadable one,
    // then Text and Flag still at their defaults.
    return error + "|" + std::to_string(number.getInt()) + "|" + activeText(text) + "|" +
           (flag.getBool() ? "flag" : "noflag");
  });
  if (result == "SKIP")
    GTEST_SKIP() << "cannot become nobody";
  std::string path = system + "/config.d/common.custom";
  EXPECT_EQ(result, "Error reading " + path + ": fileOpen(" + path +
                        "): Permission denied (13)|3|default|noflag");
}

TEST_F(ConfigStoreFileTest, RunTimeChangesGoToTheUserFile)
{
  std::string file = user + "/config.d/app";
  ConfigStoreFile store;

  // Removing from a file that does not exist creates nothing.
  store.removeParam(&number);
  EXPECT_EQ(readFile(file), "<missing>");

  text.setFromString("two\nlines", 50);
  store.saveParam(&text);
  number.setFromString("12", 50);
  store.saveParam(&number);
  // Text was saved first but Number comes first in the file, so the order is not that of saving.
  // The line break in the value is written as a backslash and "n", which keeps each entry on one
  // line.
  EXPECT_EQ(readFile(file), "Number=12\nText=two\\nlines\n");
  EXPECT_EQ(readFile(file + ".tmp"), "<missing>");

  // What was saved comes back at the next start.
  text.unset(50, false);
  // Both values are cleared in memory, so the load below can only get them from the file.
  number.unset(50, false);
  store.load(50, &set);
  EXPECT_EQ(activeText(text), "two\nlines");
  EXPECT_EQ(number.getInt(), 12);

  store.removeParam(&text);
  EXPECT_EQ(readFile(file), "Number=12\n");

  // The copy is taken before Flag changes, so Flag is the only difference that saveChanged finds.
  // Number=12 is still in the file from the earlier save.
  plat::Configuration reference(set);
  flag.setFromString("1", 50);
  store.saveChanged(&set, &reference);
  EXPECT_EQ(readFile(file), "Flag=1\nNumber=12\n");
}

TEST_F(ConfigStoreFileTest, FailedSaveLeavesTheUserFile)
{
  std::string file = user + "/config.d/app";
  // The stored value contains an escape that the reader refuses. Saving another parameter must
  // then throw and leave the file byte for byte as it was, rather than replace entries that it
  // could not read.
  writeFile(file, "Number=4\nText=bad\\q\n");
  ConfigStoreFile store;
  text.setFromString("new", 50);
  EXPECT_THROW(store.saveParam(&text), plat::Exception);
  EXPECT_EQ(readFile(file), "Number=4\nText=bad\\q\n");
}

}  // namespace
