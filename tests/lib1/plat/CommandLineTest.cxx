/*
 * Checks how a Configuration consumes command line arguments and how it prints its parameters. The
 * fixture's parse hands the parser a cursor into an Args vector and turns the place where it
 * stopped into an index, so a test can tell how many arguments were taken. Help switches report to
 * recordHelp, which leaves its calls in a global vector that the fixture clears before a test. The
 * listing tests capture printed text in a temporary file and compare it, holding a TextsIn so that
 * the language is fixed.
 */
#include "lib1/plat/Configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/StringParameter.h"

namespace {

using plat::Configuration;

std::string activeText(const plat::ConfigParameter& p)
{
  // getActiveText hands over a new array, which the unique_ptr frees once its text is copied.
  std::unique_ptr<char[]> t(p.getActiveText());
  return t.get();
}

// Texts in the language of the locale while it lives, whatever the
// environment of the test run says.
class TextsIn {
public:
  explicit TextsIn(const char* locale)
  {
    // Priority 0 wins over values set at higher numbers. The reload makes the Localize instance
    // take up the changed locale.
    loc::Localize::localeParam().setFromString(locale, 0);
    loc::Localize::instance().reload();
  }
  ~TextsIn()
  {
    // Removes the value at priority 0 whoever set it, so an inner TextsIn that ends also ends the
    // effect of an outer one.
    loc::Localize::localeParam().unset(0, false);
    loc::Localize::instance().reload();
  }
};

// An argument vector that the parser can point into.
class Args {
public:
  Args(std::initializer_list<const char*> list)
  {
    for (const char* a : list)
      store.push_back(a);
    // Pointers are taken once the vector is complete: a growing vector moves its strings, and the
    // characters of a short string may live inside the string object itself.
    for (std::string& s : store)
      ptrs.push_back(&s[0]);
    // Ends the vector with a null pointer, as the argv of main does.
    ptrs.push_back(nullptr);
  }
  char** argv() { return ptrs.data(); }
  // The index the cursor stands on.
  int indexOf(char** cursor) { return static_cast<int>(cursor - ptrs.data()); }

private:
  std::vector<std::string> store;
  // Points into the strings of store. A copied Args would still point into the strings of its
  // source, so parse takes it by reference.
  std::vector<char*> ptrs;
};

struct HelpCall {
  int mode;
  Configuration* set;
};
// Global because recordHelp is a free function with no object to keep its calls in.
std::vector<HelpCall> helpCalls;

void recordHelp(int mode, Configuration* set)
{
  helpCalls.push_back({mode, set});
}

class CommandLineTest : public ::testing::Test {
protected:
  void SetUp() override { helpCalls.clear(); }

  // Parses args and answers the index the cursor stopped at.
  int parse(Args& args, Configuration::HelpCallback help = nullptr)
  {
    // parseArgs moves this cursor, so its distance from the start is the number of arguments it
    // consumed.
    char** cursor = args.argv();
    set.parseArgs(cursor, help);
    return args.indexOf(cursor);
  }

  // Declared before the parameters, which register in it while they are constructed; members are
  // destroyed in reverse order, so the set outlives them.
  Configuration set{"Test"};
  plat::BoolParameter flag{"Flag", "help", false, false, &set};
  plat::IntParameter number{"Number", "help", 7, false, &set, 0, 100000};
  plat::StringParameter text{"Text", "help", "", false, &set};
};

TEST_F(CommandLineTest, OneArgumentFormsSetAtPriority50)
{
  for (const char* arg : {"-Flag", "--flag", "FLAG=1", "-Flag=on", "--Flag="}) {
    // Back to the default false, or a form that does nothing would pass on the true left by the
    // form before it.
    flag.unset(50, false);
    Args args{arg};
    EXPECT_EQ(parse(args), 1) << arg;
    EXPECT_TRUE(flag.getBool()) << arg;
    EXPECT_EQ(flag.getPriority(), 50) << arg;
  }

  // The arguments at 0, 1 and 2 are taken and "display" at 3 stops the parser, so -Number=13 is
  // not reached and 12 stays. Text is split at its first '=' and keeps "a=b".
  Args values{"-Number=12", "--Text=a=b", "Flag=0", "display", "-Number=13"};
  EXPECT_EQ(parse(values), 3);
  EXPECT_EQ(number.getInt(), 12);
  EXPECT_EQ(activeText(text), "a=b");
  EXPECT_FALSE(flag.getBool());
}

TEST_F(CommandLineTest, TwoArgumentFormNeedsOneDash)
{
  // Two pairs use up the indexes 0 to 3, so the cursor stops at "rest", index 4.
  Args pair{"-Number", "65536", "-Text", "two words", "rest"};
  EXPECT_EQ(parse(pair), 4);
  EXPECT_EQ(number.getInt(), 65536);
  EXPECT_EQ(activeText(text), "two words");

  // With two dashes the value has to follow a '='. Nothing is consumed here, and Number keeps
  // 65536 from the pair above.
  Args twoDashes{"--Number", "42"};
  EXPECT_EQ(parse(twoDashes), 0);
  EXPECT_EQ(number.getInt(), 65536);

  // A boolean takes the one-argument form and leaves the next word alone.
  Args boolean{"-Flag", "0"};
  // Stopping at 1 shows that "0" was not taken as the value; otherwise the flag would be false and
  // the index 2.
  EXPECT_EQ(parse(boolean), 1);
  EXPECT_TRUE(flag.getBool());

  // A refused value stops the parsing at its option.
  Args refused{"-Number=lots", "5"};
  EXPECT_EQ(parse(refused), 0);
  Args noValue{"-Number"};
  EXPECT_EQ(parse(noValue), 0);
  Args unknown{"-Nothing", "5"};
  EXPECT_EQ(parse(unknown), 0);
}

TEST_F(CommandLineTest, HelpSwitchesChooseModes)
{
  // stop is the index of the help switch itself, which is not consumed: in the first row -Flag is
  // taken and the parser halts at 1. The word behind the switch picks the mode, and a missing or
  // unknown word gives 0.
  struct {
    Args args;
    int stop;
    int mode;
  } cases[] = {
      {{"-Flag", "-help", "all"}, 1, 1},
      {{"-HELP", "XML"}, 0, 2},
      {{"/?"}, 0, 0},
      {{"--Help", "other"}, 0, 0},
      {{"-h", "all"}, 0, 1},
  };
  for (auto& c : cases) {
    helpCalls.clear();
    EXPECT_EQ(parse(c.args, recordHelp), c.stop);
    // An assertion and not an expectation, since the next lines read element 0.
    ASSERT_EQ(helpCalls.size(), 1u);
    EXPECT_EQ(helpCalls[0].mode, c.mode);
    EXPECT_EQ(helpCalls[0].set, &set);
  }

  // Without a callback a help switch is just where the parsing stops.
  helpCalls.clear();
  Args plain{"-help"};
  EXPECT_EQ(parse(plain), 0);
  EXPECT_TRUE(helpCalls.empty());

  EXPECT_TRUE(Configuration::isHelpArg("-H"));
  EXPECT_FALSE(Configuration::isHelpArg("-helpme"));
  EXPECT_FALSE(Configuration::isHelpArg("?"));
}

TEST_F(CommandLineTest, LeftOverArgumentThrows)
{
  TextsIn english("en_US");
  Args words{"-Flag", "display", "-Number=3"};
  try {
    set.parseArgsOrThrow(words.argv(), nullptr);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.type, "BadCmdLineArg");
    EXPECT_STREQ(e.text, "Bad argument 'display'.");
  }
  // Parsing stopped at "display", so -Number=3 was not applied and the default stays.
  EXPECT_EQ(number.getInt(), 7);

  // A help callback that returns leaves its switch to be reported.
  Args help{"-help"};
  try {
    set.parseArgsOrThrow(help.argv(), recordHelp);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    // The hint about -help appears when a help callback is given; the call above without one gets
    // the bare sentence.
    EXPECT_STREQ(e.text, "Bad argument '-help'.  Run with -help for usage.");
  }
  EXPECT_EQ(helpCalls.size(), 1u);

  {
    // Replaces the English setting at the same priority. Nothing after this block compares a text,
    // so the language left behind does not matter.
    TextsIn german("de_DE");
    Args other{"display"};
    try {
      set.parseArgsOrThrow(other.argv(), recordHelp);
      FAIL() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text,
                   "Falsches Argument 'display'.  "
                   "Mit \xe2\x80\x9e-help\xe2\x80\x9c erhalten Sie Nutzungsinformationen.");
    }
  }

  Args fine{"-Number", "9"};
  EXPECT_NO_THROW(set.parseArgsOrThrow(fine.argv(), recordHelp));
  EXPECT_EQ(number.getInt(), 9);
}

// What f writes to a temporary stdio file.
template <class F>
std::string captureFile(F f)
{
  FILE* out = tmpfile();
  f(out);
  fflush(out);
  rewind(out);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0)
    s.append(buf, n);
  fclose(out);
  return s;
}

// What f writes to standard output.
template <class F>
std::string captureStdout(F f)
{
  // Text buffered earlier must reach the real standard output before descriptor 1 is redirected.
  fflush(stdout);
  int saved = dup(1);
  FILE* out = tmpfile();
  dup2(fileno(out), 1);
  f();
  // Has to come before descriptor 1 is restored, or what f printed would still sit in the buffer
  // and miss the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Descriptor 1 was a duplicate that shares its file offset with out, so the offset now stands
  // behind the written text.
  rewind(out);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0)
    s.append(buf, n);
  fclose(out);
  return s;
}

TEST(CommandLineListing, EntriesWrapAndCarryTheirDefaults)
{
  TextsIn english("en_US");
  Configuration set("Listing");
  plat::IntParameter width("Width", "Number of columns.", 80, false, &set);
  // The default fits exactly into the 79 columns of the last line.
  plat::StringParameter motto(
      "Motto",
      "A long help text that certainly does not fit on one line of seventy-nine columns "
      "and so is wrapped.",
      "carpe diem", false, &set);
  // 74 columns: the default does not fit behind it.
  plat::StringParameter fits("Fits", "The default of this one goes on a line of its own here.",
                             "abc", false, &set);
  plat::BoolParameter expert("Expert", "For experts.", true, true, &set);
  plat::BinaryParameter key("Key", "Key bytes.", 2, "\x01\x02", &set);
  plat::BoolParameter hidden("_Hidden", "Never listed.", false, false, &set);
  Configuration child("Child", "plat_test_untranslated_title");
  plat::BoolParameter inChild("InChild", "In the child.", false, false, &child);
  set.setChild(&child, true);

  // A help text starts at column 19: two blanks, the 14-column name and " - ". The last line of
  // Motto takes 19 + 39 + 21 = 79 columns and just fits; Fits would need 74 + 14 = 88. The first
  // flag admits advanced and binary parameters, the second prints defaults. Entries come sorted by
  // name, not in order of registration.
  std::string basic = captureFile(
      [&](FILE* out) { set.printParams(false, true, out, 79, 14); });
  EXPECT_EQ(basic,
            "Listing Parameters:\n"
            "  Fits           - The default of this one goes on a line of its own here.\n"
            "                   (default=abc)\n"
            "  Motto          - A long help text that certainly does not fit on one line of\n"
            "                   seventy-nine columns and so is wrapped. (default=carpe diem)\n"
            "  Width          - Number of columns. (default=80)\n"
            "plat_test_untranslated_title:\n"
            "  InChild        - In the child. (default=0)\n");

  std::string all = captureFile(
      [&](FILE* out) { set.printParams(true, false, out, 79, 14); });
  EXPECT_EQ(all,
            "Listing Parameters:\n"
            "  Expert         - For experts.\n"
            "  Fits           - The default of this one goes on a line of its own here.\n"
            "  Key            - Key bytes.\n"
            "  Motto          - A long help text that certainly does not fit on one line of\n"
            "                   seventy-nine columns and so is wrapped.\n"
            "  Width          - Number of columns.\n"
            "plat_test_untranslated_title:\n"
            "  InChild        - In the child.\n");
  // child is destroyed before set, so it is detached while both exist.
  set.setChild(&child, false);
}

TEST(CommandLineListing, UsageTextOfGlobal)
{
  TextsIn english("en_US");
  // Parameters with the flags the listing tests, in "Global" for good.
  static plat::IntParameter advanced("CliTestAdvanced", "Advanced.", 1, true);
  // Static, as a parameter without a set of its own goes to "Global", which keeps pointing to it
  // after the test.
  static plat::BinaryParameter binary("CliTestBinary", "Binary.", 0, nullptr);
  static plat::BoolParameter hidden("_CliTestHidden", "Hidden.", false);
  static plat::BoolParameter basic("CliTestBasic", "Basic.", false);

  std::string text = captureStdout(
      [] { Configuration::global().printUsage(false, true); });
  const std::string head =
      "Parameters can be turned on with -<param> or off with -<param>=0\n"
      "Values can be specified as -<param> <value>\n"
      "Other valid forms are <param>=<value> -<param>=<value> --<param>=<value>\n"
      "Names are case-insensitive.  Valid parameters are listed below.\n"
      "\n"
      "Global parameters:\n";
  // Only the head is compared whole, because "Global" also lists parameters defined elsewhere.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\n  CliTestBasic   - Basic. (default=0)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("CliTestAdvanced"), std::string::npos);
  EXPECT_EQ(text.find("CliTestBinary"), std::string::npos);
  EXPECT_EQ(text.find("_CliTestHidden"), std::string::npos);
  EXPECT_EQ(text.find("_BadUtf8Assert"), std::string::npos);
  EXPECT_EQ(text.find("Log names:"), std::string::npos);

  std::string full =
      captureStdout([] { Configuration::global().printUsage(true, true); });
  // This name has 15 characters and overruns the 14-column field, so a single blank separates it
  // from the dash.
  EXPECT_NE(full.find("\n  CliTestAdvanced - Advanced. (default=1)\n"), std::string::npos)
      << full;
  EXPECT_NE(full.find("\n  CliTestBinary  - Binary.\n"), std::string::npos);
  EXPECT_EQ(full.find("_CliTestHidden"), std::string::npos);
  EXPECT_EQ(full.find("_BadUtf8Assert"), std::string::npos);
  size_t names = full.find("\n\nLog names:\n");
  size_t dests = full.find("\n\nLog destinations:\n");
  ASSERT_NE(names, std::string::npos);
  ASSERT_NE(dests, std::string::npos);
  EXPECT_LT(names, dests);
  // The search starts at the heading, so a mention among the parameters above it does not count.
  EXPECT_NE(full.find("FileConfig", names), std::string::npos);
}

}  // namespace
