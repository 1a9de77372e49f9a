/*
 * Checks how a message gets from a writer to a logger. The Log parameter gives writers a
 * destination and a level; a writer drops what lies above its level, and cuts and escapes the rest
 * before the logger's write gets it. Most tests apply a value through LogCapture, which takes it
 * back at the end of its scope, and then look at the lines recorded by the test logger. Writers,
 * loggers and the parameter are shared by the whole process, so a value left behind would reach
 * later tests.
 */
#include "lib1/plat/LogWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Logger.h"
#include "tests/support/RecordingLogger.h"

namespace {

using testsupport::LogCapture;
using testsupport::testLogger;

// Static, as every writer of the system is: the writer list keeps them.
plat::LogWriter lwA("LwA");
plat::LogWriter lwIpc("LwIpc");
plat::LogWriter lwFresh("LwFresh");

// Copies every line to standard error, where a death test can see it.
class EchoLogger : public plat::Logger {
public:
  // The name given to the base is the one a Log element uses for the destination, as in
  // "Assertion:echo:0".
  EchoLogger() : plat::Logger("echo") {}
  void write(int level, const char* logName, const char* text) override
  {
    std::fprintf(stderr, "LOG %d %s: %s\n", level, logName, text);
  }
};
EchoLogger echoLogger;

std::vector<std::string> recorded(const char* logName)
{
  return testLogger().textsOf(logName);
}

TEST(LogWriter, SwitchedOffUntilLogIsApplied)
{
  plat::LogWriter& fresh = lwFresh;
  EXPECT_EQ(fresh.dest, nullptr);
  EXPECT_EQ(fresh.level, 0);
  // The test logger is shared, so lines from earlier tests have to go before emptiness means
  // anything.
  testLogger().lines.clear();
  fresh.error("dropped %d", 1);
  EXPECT_TRUE(testLogger().lines.empty());

  {
    // At level 0 error still passes, while notice, with its level of 10, is held back.
    LogCapture capture("LwFresh:test:0");
    fresh.error("kept %d", 2);
    fresh.notice("dropped");
    EXPECT_EQ(recorded("LwFresh"), std::vector<std::string>{"kept 2"});
  }
  // Removing the value re-applies the empty default: all off again.
  EXPECT_EQ(fresh.dest, nullptr);
}

TEST(LogWriter, LevelsDecideWhatIsEmitted)
{
  LogCapture capture("LwA:test:30");
  lwA.error("e");
  lwA.notice("n");
  lwA.info("i");
  lwA.debug("d");
  lwA.verbose("v");
  // A line passes when its level is not above the writer's: info, at 30, just fits, and debug and
  // verbose do not.
  ASSERT_EQ(recorded("LwA"), (std::vector<std::string>{"e", "n", "i"}));
  std::vector<int> levels;
  for (const auto& l : testLogger().lines)
    levels.push_back(l.level);
  EXPECT_EQ(levels, (std::vector<int>{0, 10, 30}));

  // Changes this one writer directly, without touching the parameter.
  lwA.setLog(&testLogger(), 110);
  lwA.verbose("v %s", "now");
  EXPECT_EQ(recorded("LwA").back(), "v now");
  // A null destination silences the writer whatever its level, so the last recorded line stays the
  // same.
  lwA.setLog(nullptr, 110);
  lwA.error("off");
  EXPECT_EQ(recorded("LwA").back(), "v now");
}

TEST(LogWriter, LogParameterElements)
{
  // Elements apply from left to right and a later match wins: "*:test:10,LwIpc:test:100" leaves
  // LwA at 10 and LwIpc at 100, while a closing "*:test:0" brings both to 0. An element that
  // cannot be parsed is reported and skipped, and the others still count. An unknown logger
  // switches the matching writers off with a message, an empty logger name without one. The level
  // may have a leading space or plus sign, but must be a decimal number that is not negative.
  struct Case {
    const char* value;
    int levelA;    // -1: switched off
    int levelIpc;  // -1: switched off
    std::string stderrText;
  } cases[] = {
      {"*:test:10", 10, 10, ""},
      {"*:test:10,LwIpc:test:100", 10, 100, ""},
      {"*:test:10,lwipc:TEST:100", 10, 100, ""},
      {"Lw*:test:110,*:test:0", 0, 0, ""},
      {"*:nowhere:30", -1, -1, "No logger found: 'nowhere'\n"},
      {"*:test:30,LwIpc:nowhere:30", 30, -1, "No logger found: 'nowhere'\n"},
      {"*::30", -1, -1, ""},
      {"LwIpc:test", -1, -1, "Failed to parse log param element: 'LwIpc:test'\n"},
      {"LwIpc", -1, -1, "Failed to parse log param element: 'LwIpc'\n"},
      {"*:test:30,LwIpc:test:x", 30, 30, "Failed to parse log param element: 'LwIpc:test:x'\n"},
      {"*:test:30,LwIpc:test:-1", 30, 30,
       "Failed to parse log param element: 'LwIpc:test:-1'\n"},
      {"*:test:30,LwIpc:test:10:5", 30, 30,
       "Failed to parse log param element: 'LwIpc:test:10:5'\n"},
      {"*:test:30,LwIpc:test:0x10", 30, 30,
       "Failed to parse log param element: 'LwIpc:test:0x10'\n"},
      {"*:test:30,LwIpc:test:", 30, 30, "Failed to parse log param element: 'LwIpc:test:'\n"},
      {"LwIpc:test: 30", -1, 30, ""},
      {"LwIpc:test:+7", -1, 7, ""},
      {"", -1, -1, ""},
      {",,LwA:test:30,,", 30, -1, ""},
      {"LwA:test:30,bad,LwIpc:test:10", 30, 10,
       "Failed to parse log param element: 'bad'\n"},
  };
  for (const auto& c : cases) {
    // Capturing starts before the value is applied, because parse errors are printed at that
    // moment, and ends after it is removed, so a message from the removal would show up too.
    testing::internal::CaptureStderr();
    {
      LogCapture capture(c.value);
      EXPECT_EQ(lwA.dest, c.levelA < 0 ? nullptr : &testLogger()) << c.value;
      if (c.levelA >= 0) {
        EXPECT_EQ(lwA.level, c.levelA) << c.value;
      }
      EXPECT_EQ(lwIpc.dest, c.levelIpc < 0 ? nullptr : &testLogger()) << c.value;
      if (c.levelIpc >= 0) {
        EXPECT_EQ(lwIpc.level, c.levelIpc) << c.value;
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.value;
  }
}

TEST(LogWriter, EveryChangeStartsFromAllOff)
{
  plat::ConfigParameter* log = plat::Configuration::global().getParam("Log");
  ASSERT_NE(log, nullptr);
  {
    LogCapture capture("LwA:test:30");
    EXPECT_EQ(lwA.dest, &testLogger());
    // This replaces the captured value at the same priority. LwA is not named any more and must go
    // off, though nothing mentions it.
    EXPECT_TRUE(log->setFromString("LwIpc:test:30", 0));
    EXPECT_EQ(lwA.dest, nullptr);
    EXPECT_EQ(lwIpc.dest, &testLogger());

    // A preference under the policy re-applies the active (policy) value.
    EXPECT_TRUE(log->setFromString("LwA:test:100", 50));
    EXPECT_EQ(lwA.dest, nullptr);
    EXPECT_EQ(lwIpc.dest, &testLogger());
  }
  // The policy gone, the preference is active.
  EXPECT_EQ(lwA.dest, &testLogger());
  EXPECT_EQ(lwA.level, 100);
  EXPECT_EQ(lwIpc.dest, nullptr);
  // Clears the value at priority 50 as well, so that later tests find the default again.
  log->unset(50, true);
  EXPECT_EQ(lwA.dest, nullptr);

  // Applying by hand works the same way.
  plat::applyLogSetting("LwA:test:10");
  EXPECT_EQ(lwA.dest, &testLogger());
  // The call before left the parameter itself unchanged, so applying it again brings back the
  // empty value.
  plat::applyLogParameter();
  EXPECT_EQ(lwA.dest, nullptr);
}

TEST(LogWriter, UnprintableBytesAreEscaped)
{
  LogCapture capture("LwA:test:0");
  // A control character becomes ~^ and the character 0x40 away from it: tab, 0x09, gives ~^I. A
  // tilde is doubled, so that it cannot be taken for an escape. Valid UTF-8 passes unchanged, but
  // a byte outside a valid character gets ~M and its lower seven bits: 0xC3 alone is 0x43 with the
  // top bit set and gives ~M-C. The overlong C0 AF and the noncharacter U+FFFE, EF BF BE, are
  // escaped byte by byte.
  struct Case {
    const char* message;
    const char* logged;
  } cases[] = {
      {"plain text {|}", "plain text {|}"},
      {"a\tb", "a~^Ib"},
      {"line\n", "line~^J"},
      {"x\x7Fy", "x~^?y"},
      {"~home", "~~home"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC3", "~M-C"},
      {"\xC3(", "~M-C("},
      {"\xA0", "~M^`"},
      {"\xFF", "~M^?"},
      {"\xEF\xBF\xBE", "~M-o~M-?~M->"},
      {"\xC0\xAF", "~M-@~M-/"},
      {"\x01\x1F", "~^A~^_"},
  };
  for (const auto& c : cases) {
    testLogger().lines.clear();
    lwA.error("%s", c.message);
    EXPECT_EQ(recorded("LwA"), std::vector<std::string>{c.logged}) << c.message;
  }
}

TEST(LogWriter, LinesAreCutAt4095Bytes)
{
  LogCapture capture("LwA:test:0");
  // After 4093 letters a two-byte character ends exactly at 4095 and stays, while a three-byte one
  // would end at 4096 and is dropped. The 4095 tabs that survive the cut grow to 12285 characters.
  struct Case {
    std::string message;
    std::string logged;
  } cases[] = {
      {std::string(5000, 'a'), std::string(4095, 'a')},
      {std::string(4095, 'a'), std::string(4095, 'a')},
      // A character that would cross the limit is left out whole.
      {std::string(4094, 'a') + "\xC3\xA9", std::string(4094, 'a')},
      {std::string(4093, 'a') + "\xC3\xA9" + "b", std::string(4093, 'a') + "\xC3\xA9"},
      {std::string(4093, 'a') + "\xE2\x82\xAC", std::string(4093, 'a')},
      // The cut comes first; escaping may then make the line longer.
      {std::string(5000, '\t'), [] {
         std::string s;
         for (int i = 0; i < 4095; i++)
           s += "~^I";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    testLogger().lines.clear();
    lwA.error("%s", c.message.c_str());
    ASSERT_EQ(testLogger().lines.size(), 1u);
    EXPECT_EQ(testLogger().lines[0].text, c.logged) << c.message.size();
  }
}

TEST(LogWriter, NamesAndDestinationsListed)
{
  // Built here, they are the three newest writers: the list starts with them.
  static plat::LogWriter a("A");
  static plat::LogWriter bb("BB");
  static plat::LogWriter ccc("CCC");
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  plat::LogWriter::printLogNames(10, f);
  std::rewind(f);
  std::string out;
  for (int ch; (ch = std::fgetc(f)) != EOF;)
    out += static_cast<char>(ch);
  std::fclose(f);
  // "  CCC, BB," fills exactly the 10 columns asked for, so the next name moves to a new indented
  // line.
  EXPECT_EQ(out.substr(0, 15), "  CCC, BB,\n  A,");
  EXPECT_EQ(out.back(), '\n');
  // No writer of this name is created here, so finding it shows that the list goes beyond the
  // writers of these tests.
  EXPECT_NE(out.find("ConfigParameter"), std::string::npos);
  EXPECT_NE(out.find("LwIpc"), std::string::npos);

  testLogger();
  f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  plat::Logger::listLoggers(f);
  std::rewind(f);
  out.clear();
  for (int ch; (ch = std::fgetc(f)) != EOF;)
    out += static_cast<char>(ch);
  std::fclose(f);
  EXPECT_NE(out.find("  test\n"), std::string::npos);
  EXPECT_NE(out.find("  echo\n"), std::string::npos);
}

TEST(LogWriter, LoggerFindIgnoresCaseNewestFirst)
{
  static testsupport::RecordingLogger older("Dupe");
  static testsupport::RecordingLogger newer("dupe");
  // Both names match once case is ignored, and the logger constructed last is the one returned.
  EXPECT_EQ(plat::Logger::find("DUPE"), &newer);
  EXPECT_EQ(plat::Logger::find("Test"), &testLogger());
  EXPECT_EQ(plat::Logger::find("nowhere"), nullptr);
  EXPECT_EQ(plat::Logger::find(""), nullptr);
}

TEST(LogWriterDeathTest, FatalAssertionReachesAssertionWriter)
{
  // The statement runs in a child process, so the Log value set in it is gone by the second check,
  // which finds the Assertion writer off. The message goes to standard error first and to the
  // writer after that; the closing $ of the second pattern demands that no LOG line follows.
  EXPECT_DEATH(
      {
        plat::Configuration::global().setParam("Log", "Assertion:echo:0", 0);
        PLAT_ASSERT_AT(1 + 1 == 3, "lib1/x/Y", 12);
      },
      "Assertion '1 \\+ 1 == 3' failed at lib1/x/Y:12\n"
      "LOG 0 Assertion: Assertion '1 \\+ 1 == 3' failed at lib1/x/Y:12\n");
  // Switched off, standard error alone still gets it.
  EXPECT_DEATH(PLAT_ASSERT_AT(false, "lib1/x/Y", 13), "failed at lib1/x/Y:13\n$");
}

}  // namespace
