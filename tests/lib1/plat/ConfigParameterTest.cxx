/*
 * Pins down how the parameter types read text, keep one value per priority, log changes, notify
 * callbacks and copy themselves. A parameter's default sits at priority 100, and among the values
 * from 0 to 100 the lowest number is the active one; most steps set 50 or 0 and then look at which
 * value wins. The fixture gives a test its own set and a captured log. takeLog also empties that
 * log, so it is called before a step to drop older lines and after it to see what the step wrote.
 * The tables of accepted and refused texts restore a known value before each row.
 */
#include "lib1/plat/ConfigParameter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/S64Parameter.h"
#include "lib1/plat/StringParameter.h"
#include "tests/support/RecordingLogger.h"

namespace {

using plat::ConfigParameter;
using testsupport::testLogger;

// Records every change it is told of, as "<tag>:<name>:<priority>".
struct Recorder : plat::ParameterChangedCallback {
  explicit Recorder(std::vector<std::string>& log_, const char* tag_ = "cb")
      : log(log_), tag(tag_)
  {
  }
  void parameterChanged(ConfigParameter* p, int priority) override
  {
    // Reports the priority that changed, which need not be the one that is active afterwards.
    log.push_back(std::string(tag) + ":" + p->name + ":" + std::to_string(priority));
  }
  // A reference, so several recorders can write to one vector and the order of their calls can be
  // compared.
  std::vector<std::string>& log;
  const char* tag;
};

std::string activeText(const ConfigParameter& p)
{
  std::unique_ptr<char[]> t(p.getActiveText());
  return t.get();
}

std::map<int, std::string> valuesOf(const ConfigParameter& p)
{
  // Copies the texts into plain strings, because those in getValues are held by smart pointers and
  // would compare by address.
  std::map<int, std::string> result;
  for (const auto& v : p.getValues())
    result[v.first] = v.second.get();
  return result;
}

class ConfigParameterTest : public ::testing::Test {
protected:
  // Lines of the writer "ConfigParameter" since the last call.
  std::vector<std::string> takeLog()
  {
    std::vector<std::string> lines = testLogger().textsOf("ConfigParameter");
    // Drops the lines of the other writers too, not just those returned.
    testLogger().lines.clear();
    return lines;
  }
  int lastLevel() const
  {
    // Has to be asked before takeLog, which clears the lines; -1 means that nothing was logged.
    return testLogger().lines.empty() ? -1 : testLogger().lines.back().level;
  }

  // Parameters of a test live in this set rather than in "Global", which
  // never forgets a parameter.
  plat::Configuration set{"Test"};
  testsupport::LogCapture capture{"ConfigParameter:test:110"};
  std::vector<std::string> calls;
};

TEST_F(ConfigParameterTest, BoolWords)
{
  // A null or empty text counts as true, which is what lets a bare switch turn a flag on. Words
  // match in upper or lower case but as a whole: " 1" and "yes " are refused for their blanks, and
  // "01" and "2" because numbers are not evaluated.
  plat::BoolParameter b("B", "help", false, false, &set);
  struct Case {
    const char* text;
    bool accepted;
    bool value;
  } cases[] = {
      {nullptr, true, true}, {"", true, true},      {"1", true, true},
      {"Yes", true, true},   {"ON", true, true},    {"TRUE", true, true},
      {"true", true, true},  {"0", true, false},    {"No", true, false},
      {"off", true, false},  {"FALSE", true, false}, {"2", false, false},
      {"enabled", false, false}, {" 1", false, false}, {"01", false, false},
      {"yes ", false, false},
  };
  for (const auto& c : cases) {
    std::string shown = c.text ? c.text : "<null>";
    // Start from the opposite value, so an accepted word is a real change.
    b.setValue(!c.value, 50);
    // Drops the line that setting the opposite value has just written.
    takeLog();
    EXPECT_EQ(b.setFromString(c.text, 50), c.accepted) << shown;
    EXPECT_EQ(b.getPriority(), 50) << shown;
    // Read before takeLog empties the log.
    int level = lastLevel();
    std::vector<std::string> lines = takeLog();
    if (c.accepted) {
      EXPECT_EQ(b.getBool(), c.value) << shown;
      EXPECT_EQ(b.getInt(), c.value ? 1 : 0) << shown;
      EXPECT_EQ(lines, std::vector<std::string>{std::string("set B(Bool) to ") +
                                                (c.value ? "1" : "0") + ", priority 50"})
          << shown;
    } else {
      // A refused word leaves the opposite value that the row started from.
      EXPECT_EQ(b.getBool(), !c.value) << shown;
      EXPECT_EQ(lines,
                std::vector<std::string>{"Bool parameter B: invalid value '" + shown + "'"});
      // Unlike a refused number, a refused word is reported by the parameter itself, at level 0.
      EXPECT_EQ(level, 0);
    }
  }

  // Priority 0 overrides whatever the table left at 50. A number other than 0 means true and is
  // stored as 1, so -3 reads back as "1".
  EXPECT_TRUE(b.setFromInt(0, 0));
  EXPECT_FALSE(b.getBool());
  EXPECT_TRUE(b.setFromInt(-3, 0));
  EXPECT_TRUE(b.getBool());
  EXPECT_EQ(activeText(b), "1");
}

TEST_F(ConfigParameterTest, IntegerText)
{
  // The prefix picks the base: "0x10" is 16, "010" is octal 8, and "08" fails because 8 is not an
  // octal digit. Blanks may lead but nothing may follow the digits. 4294967296 is 2^32 and would
  // turn into 0 if it were cut to 32 bits, so it has to be refused like the values one past
  // INT_MAX and INT_MIN.
  plat::IntParameter i("I", "help", 42, false, &set);
  struct Case {
    const char* text;
    bool accepted;
    int value;
  } cases[] = {
      {"0x10", true, 16},
      {"0X1f", true, 31},
      {"010", true, 8},
      {" 7", true, 7},
      {"\t-5", true, -5},
      {"+3", true, 3},
      {"0", true, 0},
      {"-2147483648", true, INT_MIN},
      {"2147483647", true, INT_MAX},
      {"7 ", false, 0},
      {"7x", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {nullptr, false, 0},
      {"4294967296", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    std::string shown = c.text ? c.text : "<null>";
    // Back to the default 42, so that a refused row can show it was left alone.
    i.unset(50, false);
    takeLog();
    EXPECT_EQ(i.setFromString(c.text, 50), c.accepted) << shown;
    if (c.accepted) {
      EXPECT_EQ(i.getInt(), c.value) << shown;
      EXPECT_EQ(i.getPriority(), 50) << shown;
      EXPECT_EQ(takeLog(), std::vector<std::string>{"set I(Int) to " + std::to_string(c.value) +
                                                    ", priority 50"})
          << shown;
    } else {
      // A refused number is not logged: the caller decides what to report.
      EXPECT_EQ(i.getPriority(), 100) << shown;
      EXPECT_EQ(i.getInt(), 42) << shown;
      EXPECT_TRUE(takeLog().empty()) << shown;
    }
  }
}

TEST_F(ConfigParameterTest, IntegerRange)
{
  // Both ends belong to the range: 16383 is refused and 16384 accepted. The limit holds for text,
  // setInt and setFromInt alike.
  plat::IntParameter size("MaxBuf", "help", 4194304, true, &set, 16384, INT_MAX);
  EXPECT_FALSE(size.setFromString("16383", 50));
  EXPECT_FALSE(size.setInt(-1, 50));
  EXPECT_FALSE(size.setFromInt(0, 50));
  EXPECT_EQ(size.getPriority(), 100);
  EXPECT_TRUE(size.setFromString("16384", 50));
  EXPECT_EQ(size.getInt(), 16384);
  // Active although 16384 is still stored at 50, because 0 is the lower priority number.
  EXPECT_TRUE(size.setFromInt(65536, 0));
  EXPECT_EQ(size.getInt(), 65536);

  // A default outside the range is kept and active; only later values are
  // checked.
  plat::IntParameter odd("Odd", "help", 5, false, &set, 10, 20);
  EXPECT_EQ(odd.getInt(), 5);
  EXPECT_EQ(activeText(odd), "5");
  // The value that was fine as a default, 5, is refused once it comes through a setter.
  EXPECT_FALSE(odd.setInt(5, 50));
  EXPECT_FALSE(odd.setInt(21, 50));
  EXPECT_TRUE(odd.setInt(20, 50));
  // Uses priority 0, since 20 is already stored at 50 and would hide a value set above it.
  EXPECT_TRUE(odd.setInt(10, 0));
  EXPECT_EQ(odd.getInt(), 10);
}

TEST_F(ConfigParameterTest, Enumeration)
{
  // The null pointer ends the list. The names get the indexes 0 to 2, which is where max comes
  // from.
  static const char* const levels[] = {"Low", "Medium", "High", nullptr};
  plat::EnumParameter e("Level", "help", "medium", levels, false, &set);
  EXPECT_EQ(e.getInt(), 1);
  // The default was given as "medium"; names match without regard to case, and the active text
  // uses the spelling of the list.
  EXPECT_EQ(activeText(e), "Medium");
  EXPECT_EQ(e.max, 2);
  EXPECT_TRUE(e.isInt());
  EXPECT_TRUE(e.isEnum());
  takeLog();

  EXPECT_TRUE(e.setFromString("HIGH", 50));
  EXPECT_EQ(e.getInt(), 2);
  EXPECT_EQ(activeText(e), "High");
  // The change line shows the stored index; the unset line the active name.
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set Level(Int) to 2, priority 50"});

  EXPECT_FALSE(e.setFromString("none", 0));
  EXPECT_FALSE(e.setFromString(nullptr, 0));
  // Text has to be a name, so the index as text is refused although setFromInt takes an index.
  EXPECT_FALSE(e.setFromString("2", 0));
  EXPECT_FALSE(e.setFromInt(3, 0));
  EXPECT_FALSE(e.setFromInt(-1, 0));
  // As with numbers, refused values leave no line in the log.
  EXPECT_TRUE(takeLog().empty());
  EXPECT_TRUE(e.setFromInt(0, 0));
  EXPECT_EQ(activeText(e), "Low");
  // Setting Low at 0 did not replace High at 50, which is why the unset below can fall back to it.
  EXPECT_EQ(valuesOf(e), (std::map<int, std::string>{{0, "Low"}, {50, "High"}, {100, "Medium"}}));
  takeLog();
  e.unset(0, true);
  EXPECT_EQ(takeLog(),
            std::vector<std::string>{"unset Level(Int) priority 0, now High, priority 50"});

  // An unknown default name leaves index 0.
  plat::EnumParameter unknown("Level2", "help", "none", levels, false, &set);
  // The constructor does not fail here, so a misspelt default shows up as the first name.
  EXPECT_EQ(unknown.getInt(), 0);
  EXPECT_EQ(activeText(unknown), "Low");
}

TEST_F(ConfigParameterTest, StringValues)
{
  plat::StringParameter s("S", "help", "start", false, &set);
  EXPECT_STREQ(s.getValue(), "start");
  // Null is refused while an empty text, below, is a value of its own that hides the default.
  EXPECT_FALSE(s.setFromString(nullptr, 50));
  EXPECT_EQ(s.getPriority(), 100);

  EXPECT_TRUE(s.setFromString("", 50));
  EXPECT_STREQ(s.getValue(), "");
  EXPECT_EQ(s.getPriority(), 50);

  EXPECT_TRUE(s.setFromString("caf\xC3\xA9", 50));
  EXPECT_STREQ(s.getValue(), "caf\xC3\xA9");
  takeLog();

  for (const char* bad : {"\xC3", "a\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xEF\xBF\xBE"}) {
    try {
      // Priority 0 would win over the stored text, so the checks after the loop prove that a
      // refused string leaves neither a value nor a log line behind.
      s.setFromString(bad, 0);
      // Does not return from the test, so the remaining strings are still tried.
      ADD_FAILURE() << "no exception for invalid UTF-8";
    } catch (const plat::BadUtf8& e) {
      EXPECT_STREQ(e.text, "Bad UTF-8 string for S");
    }
  }
  EXPECT_STREQ(s.getValue(), "caf\xC3\xA9");
  EXPECT_EQ(s.getPriority(), 50);
  EXPECT_TRUE(takeLog().empty());

  // A string parameter takes no integers, not even as their text, and reads as 0 when asked for
  // one.
  EXPECT_EQ(s.setFromInt(1, 0), false);
  EXPECT_EQ(s.getInt(), 0);
}

TEST(ConfigParameterDeathTest, NullStringDefaultIsFatal)
{
  plat::Configuration set("Test");
  // The pattern leaves the line number open, so edits to the library source do not break the test.
  EXPECT_DEATH(plat::StringParameter("Name", "help", nullptr, false, &set),
               "Assertion 'v' failed at lib1/plat/ConfigParameter:[0-9]+: "
               "Default value <null> for Name not allowed");
}

TEST(ConfigParameterDeathTest, BadUtf8AssertMakesBadStringFatal)
{
  plat::Configuration set("Test");
  plat::StringParameter s("S", "help", "", false, &set);
  // Both statements run in the process that the death test starts, so the switch in "Global" is
  // not left on for other tests. With it set, the string that otherwise throws BadUtf8 ends the
  // process.
  EXPECT_DEATH(
      {
        plat::Configuration::global().setParam("_BadUtf8Assert", "1", 0);
        s.setFromString("\xC3", 0);
      },
      "Assertion '0' failed at .*: Bad UTF-8 string for S");
}

TEST_F(ConfigParameterTest, Int64Text)
{
  // Exactly 16 hex digits are needed. Without the prefix they may be in either case and are stored
  // in lower case with "int64:" in front; with the prefix the text must already have the stored
  // form, so "int64:00000000000000FF" is refused while "00000000000000FF" is accepted.
  plat::S64Parameter p("Big", "help", "int64:0000000000000000", false, &set);
  EXPECT_EQ(p.getInt64(), 0u);
  struct Case {
    const char* text;
    const char* stored;  // null: refused
  } cases[] = {
      {"int64:00000000000000ff", "int64:00000000000000ff"},
      {"00000000000000FF", "int64:00000000000000ff"},
      {"0102030405060708", "int64:0102030405060708"},
      {"FfFfFfFfFfFfFfFf", "int64:ffffffffffffffff"},
      {"int64:00000000000000FF", nullptr},
      {"int64:00000000000000f", nullptr},
      {"int64:00ff", nullptr},
      {"int64:00000000000000ff0", nullptr},
      {"INT64:00000000000000ff", nullptr},
      {"int64:0x000000000000ff", nullptr},
      {"00000000000000", nullptr},
      {"000000000000000000", nullptr},
      {"0000000000000g00", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string shown = c.text ? c.text : "<null>";
    p.unset(50, false);
    // A row with a null stored text expects a refusal.
    EXPECT_EQ(p.setFromString(c.text, 50), c.stored != nullptr) << shown;
    if (c.stored) {
      EXPECT_STREQ(p.getValue(), c.stored) << shown;
      EXPECT_EQ(p.getPriority(), 50) << shown;
    } else {
      EXPECT_EQ(p.getPriority(), 100) << shown;
    }
  }

  EXPECT_TRUE(p.setFromString("0102030405060708", 0));
  // The first digits are the highest bits, so the text reads like the number.
  EXPECT_EQ(p.getInt64(), 0x0102030405060708u);
  EXPECT_TRUE(p.setInt64(UINT64_MAX, 0));
  EXPECT_STREQ(p.getValue(), "int64:ffffffffffffffff");
  EXPECT_EQ(p.getInt64(), UINT64_MAX);
  EXPECT_TRUE(p.setInt64(0xa1b2c3d4e5f60718u, 0));
  EXPECT_STREQ(p.getValue(), "int64:a1b2c3d4e5f60718");
  EXPECT_EQ(p.getInt64(), 0xa1b2c3d4e5f60718u);
  EXPECT_TRUE(p.isString());

  // A clone is a plain string parameter with the same texts.
  plat::Configuration other("Other");
  ConfigParameter* c = p.clone(&other);
  // The cast to the derived type has to fail: the clone keeps the texts but loses getInt64 and
  // setInt64.
  EXPECT_EQ(dynamic_cast<plat::S64Parameter*>(c), nullptr);
  ASSERT_NE(dynamic_cast<plat::StringParameter*>(c), nullptr);
  EXPECT_EQ(valuesOf(*c), valuesOf(p));
  // Deleted by hand, as `other` was not told to own its parameters.
  delete c;
}

TEST_F(ConfigParameterTest, BinaryValues)
{
  const unsigned char key[] = {0xde, 0xad, 0xbe, 0xef};
  plat::BinaryParameter b("Blob", "help", 4, key, &set, true);
  EXPECT_EQ(activeText(b), "deadbeef");
  EXPECT_TRUE(b.isBinary());
  EXPECT_TRUE(b.advanced);
  takeLog();

  // Two hex digits make one byte, so "abc" fails for its odd length and "0a 0b" for the blank.
  // Digits of either case are read and shown in lower case. An empty text is a valid value of no
  // bytes and differs from null, which is refused.
  struct Case {
    const char* text;
    const char* shown;  // null: refused
  } cases[] = {
      {"0A0b", "0a0b"}, {"", ""},        {"00ff10", "00ff10"}, {"abc", nullptr},
      {"zz", nullptr},  {"0a 0b", nullptr}, {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string shown = c.text ? c.text : "<null>";
    // Uncovers the default deadbeef, which a refused row must still show.
    b.unset(50, false);
    EXPECT_EQ(b.setFromString(c.text, 50), c.shown != nullptr) << shown;
    if (c.shown) {
      EXPECT_EQ(activeText(b), c.shown) << shown;
      EXPECT_EQ(b.getPriority(), 50) << shown;
    } else {
      EXPECT_EQ(activeText(b), "deadbeef") << shown;
    }
  }

  plat::MBuf<unsigned char> out(true);
  b.unset(50, false);
  EXPECT_TRUE(b.setFromString("0A0b", 50));
  // Fills the buffer with the active bytes, and the wipe flag it was created with has to survive
  // that.
  b.getData(out);
  ASSERT_EQ(out.length, 2);
  EXPECT_EQ(out.data[0], 0x0a);
  EXPECT_EQ(out.data[1], 0x0b);
  EXPECT_TRUE(out.wipe);

  // setData takes raw bytes and not hex text: the characters x, y and z are 78, 79 and 7a.
  b.setData(3, "xyz", 0);
  EXPECT_EQ(activeText(b), "78797a");
  // A negative length with a null pointer stores an empty value. It replaces xyz at priority 0, so
  // the map below has three entries and not four.
  b.setData(-1, nullptr, 0);
  EXPECT_EQ(activeText(b), "");
  EXPECT_EQ(valuesOf(b), (std::map<int, std::string>{{0, ""}, {50, "0a0b"}, {100, "deadbeef"}}));

  // The change log never shows the bytes, which may be secret.
  takeLog();
  // Logged because the bytes at 50 change from 0a0b, even though the empty value at 0 stays
  // active.
  b.setData(4, key, 50);
  b.unset(0, true);
  EXPECT_EQ(takeLog(),
            (std::vector<std::string>{"set Blob(Binary) to <binary>, priority 50",
                                      "unset Blob(Binary) priority 0, now <binary>, priority 50"}));

  plat::BinaryParameter empty("Empty", plat::DescKey("key"), 0, nullptr, &set);
  EXPECT_EQ(activeText(empty), "");
  EXPECT_FALSE(empty.advanced);
}

TEST_F(ConfigParameterTest, ActiveValueFollowsLowestPriority)
{
  plat::IntParameter p("P", "help", 1, false, &set);
  Recorder rec(calls);
  p.addCallback(&rec);
  takeLog();

  EXPECT_TRUE(p.setFromString("7", 0));
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set P(Int) to 7, priority 0"});
  // True because priority 0 holds a value; it turns false once that value is unset below.
  EXPECT_TRUE(p.isSetByPolicy());

  // A preference under a policy is stored and reported, but not active.
  EXPECT_TRUE(p.setFromString("5", 50));
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set P(Int) to 5, priority 50"});
  EXPECT_EQ(p.getInt(), 7);
  EXPECT_EQ(activeText(p), "7");
  EXPECT_EQ(p.getPriority(), 0);
  EXPECT_EQ(valuesOf(p), (std::map<int, std::string>{{0, "7"}, {50, "5"}, {100, "1"}}));
  // The second entry is for the value at 50: callbacks hear of a stored change even when the
  // active value stays 7.
  EXPECT_EQ(calls, (std::vector<std::string>{"cb:P:0", "cb:P:50"}));

  // The value a priority already holds: silent, whatever the form.
  EXPECT_TRUE(p.setFromString("5", 50));
  // Values are compared after parsing, so "0x5" equals the stored 5 and causes neither a log line
  // nor a callback.
  EXPECT_TRUE(p.setFromString("0x5", 50));
  EXPECT_TRUE(p.setInt(7, 0));
  // The default is 1, so setting 1 at priority 100 is no change either.
  EXPECT_TRUE(p.setFromInt(1, 100));
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(calls.size(), 2u);

  // The same value at another priority is a change.
  EXPECT_TRUE(p.setFromString("7", 30));
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set P(Int) to 7, priority 30"});
  // Priority 0 was active all along, so the log names it as the one that holds now.
  p.unset(30, false);
  EXPECT_EQ(takeLog(), std::vector<std::string>{"unset P(Int) priority 30, now 7, priority 0"});
  calls.clear();

  p.unset(0, true);
  EXPECT_EQ(takeLog(), std::vector<std::string>{"unset P(Int) priority 0, now 5, priority 50"});
  // The callback is given the priority that was removed, not 50, which becomes active.
  EXPECT_EQ(calls, std::vector<std::string>{"cb:P:0"});
  EXPECT_EQ(p.getInt(), 5);
  EXPECT_FALSE(p.isSetByPolicy());

  // The default and absent priorities cannot be unset.
  p.unset(100, true);
  p.unset(0, true);
  p.unset(42, true);
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(valuesOf(p), (std::map<int, std::string>{{50, "5"}, {100, "1"}}));

  // A priority above 100 is stored but never active.
  EXPECT_TRUE(p.setFromString("9", 150));
  EXPECT_EQ(p.getInt(), 5);
  // Priority 100 can be set though not unset: 3 replaces the default 1.
  EXPECT_TRUE(p.setFromString("3", 100));
  p.unset(50, true);
  // With 50 gone the candidates are 3 at 100 and 9 at 150, and the latter stays inactive.
  EXPECT_EQ(p.getInt(), 3);
  EXPECT_EQ(p.getPriority(), 100);
}

TEST_F(ConfigParameterTest, Callbacks)
{
  plat::StringParameter p("Name", "help", "x", false, &set);
  Recorder a(calls, "a");
  Recorder b(calls, "b");
  p.addCallback(&a);
  p.addCallback(&b);
  // Adding the same callback twice is not filtered out, so it is called twice, in the order of
  // adding.
  p.addCallback(&a);

  p.setFromString("y", 50);
  EXPECT_EQ(calls, (std::vector<std::string>{"a:Name:50", "b:Name:50", "a:Name:50"}));

  // The callback sees the value already stored.
  struct Reader : plat::ParameterChangedCallback {
    void parameterChanged(ConfigParameter* changed, int) override
    {
      // Reads the parameter during the call, so storing has to come before notifying.
      seen = static_cast<plat::StringParameter*>(changed)->getValue();
    }
    std::string seen;
  } reader;
  p.addCallback(&reader);
  p.setFromString("z", 0);
  EXPECT_EQ(reader.seen, "z");

  calls.clear();
  // Silent because values at 0 and 50 are still set.
  p.notifyIfDefault();
  EXPECT_TRUE(calls.empty());
  // Drops both values without telling anyone. The notifyIfDefault that follows reports the default
  // at priority 100, so a caller can reset first and notify later.
  p.resetToDefault();
  EXPECT_TRUE(calls.empty());
  EXPECT_STREQ(p.getValue(), "x");
  p.notifyIfDefault();
  EXPECT_EQ(calls, (std::vector<std::string>{"a:Name:100", "b:Name:100", "a:Name:100"}));
  EXPECT_EQ(reader.seen, "x");
}

TEST_F(ConfigParameterTest, AssignCopiesEveryPriority)
{
  plat::IntParameter dst("Dst", "help", 1, false, &set);
  plat::IntParameter src("Src", "help", 9, false, &set);
  dst.setFromString("4", 50);
  src.setFromString("3", 0);
  Recorder rec(calls);
  dst.addCallback(&rec);

  // dst starts with 4 at 50 and 1 at 100. Priority 50 is missing in src and goes first, then 3
  // arrives at 0 and 9 replaces the default, which gives the order 50, 0, 100 of the calls.
  dst.assign(src);
  EXPECT_EQ(valuesOf(dst), (std::map<int, std::string>{{0, "3"}, {100, "9"}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"cb:Dst:50", "cb:Dst:0", "cb:Dst:100"}));

  calls.clear();
  // Assigning a parameter to itself must not remove its values before reading them.
  dst.assign(dst);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(valuesOf(dst), (std::map<int, std::string>{{0, "3"}, {100, "9"}}));

  // Values are carried as text, so each type reads its own form back.
  static const char* const names[] = {"a", "b", "c", nullptr};
  plat::EnumParameter e1("E1", "help", "a", names, false, &set);
  plat::EnumParameter e2("E2", "help", "c", names, false, &set);
  e2.setFromString("b", 50);
  e1.assign(e2);
  // The default is copied like the other values: c takes the place of a at 100.
  EXPECT_EQ(valuesOf(e1), (std::map<int, std::string>{{50, "b"}, {100, "c"}}));

  plat::BinaryParameter b1("B1", "help", 1, "\x01", &set);
  plat::BinaryParameter b2("B2", "help", 2, "\x02\x03", &set);
  b1.assign(b2);
  EXPECT_EQ(valuesOf(b1), (std::map<int, std::string>{{100, "0203"}}));
}

TEST_F(ConfigParameterTest, CloneCopiesValuesButNotCallbacks)
{
  plat::Configuration target("Target");
  // Clones are created on the heap, and this makes the target delete them at its end.
  target.ownsParams = true;

  plat::IntParameter i("Int", "help", 5, true, &set, 0, 10);
  i.setFromString("7", 50);
  Recorder rec(calls);
  i.addCallback(&rec);
  auto* ic = dynamic_cast<plat::IntParameter*>(i.clone(&target));
  ASSERT_NE(ic, nullptr);
  // A new parameter goes to the head of its set's list, so the clone is found there.
  EXPECT_EQ(target.params, ic);
  EXPECT_EQ(ic->min, 0);
  EXPECT_EQ(ic->max, 10);
  EXPECT_TRUE(ic->advanced);
  // Compares pointers: as long as the source does not own its strings, the clone shares them.
  EXPECT_EQ(ic->name, i.name);
  EXPECT_TRUE(ic->callbacks.empty());
  EXPECT_EQ(valuesOf(*ic), valuesOf(i));
  // The range came along, so the upper end 10 still refuses 11.
  EXPECT_FALSE(ic->setFromString("11", 0));
  EXPECT_TRUE(ic->setFromString("9", 0));
  // A value set in the clone does not reach the source, nor does it call the source's callback.
  EXPECT_EQ(i.getInt(), 7);
  EXPECT_TRUE(calls.empty());

  plat::BoolParameter b("Bool", plat::DescKey("key"), true, false, &set);
  ConfigParameter* bc = b.clone(&target);
  EXPECT_TRUE(bc->isBool());
  EXPECT_STREQ(bc->descKey, "key");
  EXPECT_EQ(bc->description, nullptr);

  const unsigned char bytes[] = {1, 2};
  plat::BinaryParameter bin("Bin", "help", 2, bytes, &set);
  ConfigParameter* binc = bin.clone(&target);
  EXPECT_TRUE(binc->isBinary());
  EXPECT_EQ(activeText(*binc), "0102");

  static const char* const names[] = {"x", "y", nullptr};
  plat::EnumParameter e("Enum", "help", "y", names, false, &set);
  auto* ec = dynamic_cast<plat::EnumParameter*>(e.clone(&target));
  ASSERT_NE(ec, nullptr);
  // The list itself is shared here, so it has to outlive both parameters; being static, it does.
  EXPECT_EQ(ec->names, names);
  EXPECT_EQ(activeText(*ec), "y");

  // A parameter that owns its texts gives its clone copies of its own.
  const char** heapNames = new const char*[3]{plat::strDup("p"), plat::strDup("q"), nullptr};
  // Created with new because target deletes it, and its texts and name list are heap copies that
  // it can free.
  auto* owned = new plat::EnumParameter(plat::strDup("Owned"), plat::strDup("desc"), "q",
                                        heapNames, false, &target);
  // Set before cloning, since this flag makes clone duplicate the texts instead of sharing their
  // pointers.
  owned->ownsStrings = true;
  auto* oc = dynamic_cast<plat::EnumParameter*>(owned->clone(&target));
  ASSERT_NE(oc, nullptr);
  // Different addresses with equal texts show a real copy; sharing would have both parameters free
  // the same memory.
  EXPECT_NE(oc->name, owned->name);
  EXPECT_STREQ(oc->name, "Owned");
  EXPECT_STREQ(oc->description, "desc");
  EXPECT_NE(oc->names, owned->names);
  EXPECT_STREQ(oc->names[1], "q");
  EXPECT_EQ(activeText(*oc), "q");
  // The set owns all of them now; its destruction frees every text once.
}

TEST_F(ConfigParameterTest, TypeTestsAndDescriptions)
{
  static const char* const names[] = {"n", nullptr};
  plat::BoolParameter b("B", "bool help", false, false, &set);
  plat::IntParameter i("I", plat::DescKey("plat_int_key"), 0, false, &set);
  plat::EnumParameter e("E", "enum help", "n", names, false, &set);
  plat::StringParameter s("S", "string help", "", false, &set);
  plat::S64Parameter s64("S64", "s64 help", "int64:0000000000000001", false, &set);
  plat::BinaryParameter bin("Bin", "bin help", 0, nullptr, &set);

  struct Case {
    ConfigParameter* p;
    bool isBool, isInt, isEnum, isString, isBinary;
  } cases[] = {
      {&b, true, false, false, false, false},   {&i, false, true, false, false, false},
      {&e, false, true, true, false, false},    {&s, false, false, false, true, false},
      {&s64, false, false, false, true, false}, {&bin, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p->isBool(), c.isBool) << c.p->name;
    EXPECT_EQ(c.p->isInt(), c.isInt) << c.p->name;
    EXPECT_EQ(c.p->isEnum(), c.isEnum) << c.p->name;
    EXPECT_EQ(c.p->isString(), c.isString) << c.p->name;
    EXPECT_EQ(c.p->isBinary(), c.isBinary) << c.p->name;
  }

  EXPECT_STREQ(b.getDescription(), "bool help");
  EXPECT_EQ(b.descKey, nullptr);
  EXPECT_EQ(i.description, nullptr);
  EXPECT_STREQ(i.descKey, "plat_int_key");
  // There is no translation for this key, so the key itself is shown.
  EXPECT_STREQ(i.getDescription(), "plat_int_key");
  EXPECT_FALSE(i.ownsStrings);
  EXPECT_EQ(s64.getInt64(), 1u);

  // Every parameter registered in the set, newest first.
  std::vector<std::string> order;
  // Walks the list from its head. Since parameters are put in at the front, B, which was
  // constructed first, comes last.
  for (ConfigParameter* p = set.params; p; p = p->next)
    order.push_back(p->name);
  EXPECT_EQ(order, (std::vector<std::string>{"Bin", "S64", "S", "E", "I", "B"}));
}

}  // namespace
