/*
 * Exercises sets of named parameters: finding and setting them by name, aliases, child sets,
 * walking, copying, comparing and logging. Most sets are built on the stack, parameters join one
 * through the pointer given at construction, and setChild links sets so that calls on the parent
 * reach the children. A parameter holds values keyed by priority and the lowest number wins: these
 * tests use 0 for policy, 50 for preference and 100 for the built-in default. Sets are declared
 * ahead of the parameters and aliases that refer to them, so they are destroyed after them. The
 * parameters at file level live in the global set for the whole run, so a test that changes one
 * has to restore it.
 */
#include "lib1/plat/Configuration.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/ParameterAlias.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/ParameterWalker.h"
#include "lib1/plat/StringParameter.h"
#include "tests/support/RecordingLogger.h"

namespace {

using plat::ConfigParameter;
using plat::Configuration;
using testsupport::testLogger;

// Built by code with no set: they register in "Global" for good, as every
// parameter of the system does.
plat::IntParameter globalInt("TestGlobalInt", "help", 1);
// The last two arguments are the range, 512 to 8192. GlobalSet relies on 1024 being inside it and
// 100000 outside.
plat::IntParameter globalBits("TestModulusBits", "help", 2048, false, nullptr, 512, 8192);
// Defined after globalBits, so the parameter is already constructed when the alias receives its
// address.
plat::ParameterAlias globalBitsAlias("Test_Modulus_Bits", &globalBits, nullptr);

std::string activeText(const ConfigParameter* p)
{
  // The caller owns the returned array and must free it with delete[], which the unique_ptr does
  // after the std::string has copied the text.
  std::unique_ptr<char[]> t(p->getActiveText());
  return t.get();
}

// Collects names by draining a walker. A new walker already stands on its first parameter, so the
// loop starts from current() and calls next() only after that name is stored; starting with next()
// would lose the first one.
std::vector<std::string> walk(const Configuration* set, bool recursive)
{
  std::vector<std::string> names;
  plat::ParameterWalker w(set, recursive);
  for (ConfigParameter* p = w.current(); p; p = w.next())
    names.push_back(p->name);
  return names;
}

TEST(Configuration, GlobalSet)
{
  Configuration& g = Configuration::global();
  EXPECT_EQ(&g, &Configuration::global());
  EXPECT_STREQ(g.name, "Global");
  EXPECT_STREQ(g.descKey, "plat_configuration_global_params");
  EXPECT_FALSE(g.ownsParams);
  EXPECT_EQ(g.getParam("testglobalint"), &globalInt);
  EXPECT_NE(g.getParam("Log"), nullptr);

  // The alias stands for the integer parameter, whose range still applies.
  EXPECT_TRUE(g.setParam("test_modulus_bits", "1024", 50));
  // The value set at 50 beats the default of 2048 at 100.
  EXPECT_EQ(globalBits.getInt(), 1024);
  EXPECT_EQ(globalBits.getPriority(), 50);
  // 100000 lies above the maximum of 8192, so it is refused even at the strongest priority, and
  // the value at 50 stays active.
  EXPECT_FALSE(g.setParam("Test_Modulus_Bits", "100000", 0));
  EXPECT_EQ(globalBits.getPriority(), 50);
  // The parameter outlives this test, so the 1024 would otherwise still be there for whatever runs
  // next.
  globalBits.resetToDefault();
}

TEST(Configuration, SetParamFindsByNameInAnyCase)
{
  Configuration set("Test");
  plat::StringParameter dir("LogDir", "help", "", false, &set);
  plat::BoolParameter flag("Flag", "help", false, false, &set);

  EXPECT_TRUE(set.setParam("logdir", "/var/log", 50));
  EXPECT_STREQ(dir.getValue(), "/var/log");
  EXPECT_EQ(dir.getPriority(), 50);
  // A null value stands for a name given without one, which a boolean parameter takes as on.
  EXPECT_TRUE(set.setParam("FLAG", nullptr, 0));
  EXPECT_TRUE(flag.getBool());
  // Only the first 4 characters of the name count, so this addresses Flag. The next call but one
  // passes 5, giving "Flagp", which matches nothing.
  EXPECT_TRUE(set.setParamN("Flagpole", 4, "0", 50));
  // Read from the value table, because the value set at 0 above is still the active one and
  // getBool() would not show the new entry at 50.
  EXPECT_EQ(flag.getValues().at(50), plat::String("0"));
  EXPECT_FALSE(set.setParamN("Flagpole", 5, "0", 50));

  EXPECT_FALSE(set.setParam("NoSuch", "1", 50));
  EXPECT_EQ(set.getParam("nosuch"), nullptr);
  // Returns the same parameter as a successful getParam, but a miss throws instead of giving null.
  EXPECT_EQ(set.getParamOrThrow("LOGDIR"), &dir);
  try {
    set.getParamOrThrow("NoSuch");
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "Parameter NoSuch not found");
  }

  // A refused value is a plain false; a bad UTF-8 value passes its
  // exception through.
  EXPECT_FALSE(set.setParam("flag", "maybe", 50));
  // The byte 0xFF cannot occur in UTF-8. The exception must leave the earlier value untouched.
  EXPECT_THROW(set.setParam("logdir", "\xFF", 50), plat::BadUtf8);
  EXPECT_STREQ(dir.getValue(), "/var/log");
}

TEST(Configuration, SetParamOrder)
{
  Configuration parent("Parent");
  Configuration child1("Child1");
  Configuration child2("Child2");
  Configuration grandchild("Grandchild");
  parent.setChild(&child1, true);
  parent.setChild(&child2, true);
  // Adding child1 again neither duplicates it nor moves it behind child2. The size check and the
  // lookups of Deep below depend on both.
  parent.setChild(&child1, true);
  child1.setChild(&grandchild, true);
  EXPECT_EQ(parent.children.size(), 2u);

  // The ranges are chosen so that 500 is refused by the parameters limited to 10 and accepted by
  // those limited to 1000, which shows who was asked and in what order.
  plat::IntParameter own("Shared", "help", 0, false, &parent, 0, 10);
  plat::IntParameter inChild("Shared", "help", 0, false, &child2, 0, 1000);
  plat::IntParameter first("Deep", "help", 0, false, &child1, 0, 10);
  plat::IntParameter second("Deep", "help", 0, false, &child2, 0, 1000);
  plat::IntParameter lower("Lower", "help", 0, false, &grandchild);

  // The own parameter decides, even when it refuses and a child would not.
  EXPECT_FALSE(parent.setParam("shared", "500", 50));
  // Priority 100 means that only the default is present, so the child was never given the value.
  EXPECT_EQ(inChild.getPriority(), 100);
  EXPECT_TRUE(parent.setParam("shared", "5", 50));
  EXPECT_EQ(own.getInt(), 5);
  EXPECT_EQ(inChild.getPriority(), 100);

  // Among children, the first to accept wins; a refusing child passes on.
  EXPECT_TRUE(parent.setParam("deep", "7", 50));
  EXPECT_EQ(first.getInt(), 7);
  EXPECT_EQ(second.getPriority(), 100);
  EXPECT_TRUE(parent.setParam("deep", "500", 50));
  // 500 is above the limit of 10, so the first child refuses and keeps its 7 while the second
  // takes the value.
  EXPECT_EQ(first.getInt(), 7);
  EXPECT_EQ(second.getInt(), 500);

  // Lower sits two levels down, so the search has to descend through child1 into its own child.
  EXPECT_TRUE(parent.setParam("lower", "3", 0));
  EXPECT_EQ(lower.getInt(), 3);
  EXPECT_EQ(parent.getParam("LOWER"), &lower);
  // A plain lookup has no value to judge, so it returns the first match in child order, whatever
  // its range.
  EXPECT_EQ(parent.getParam("deep"), &first);

  // Of two equal names in one set, the newer is found.
  plat::IntParameter newer("SHARED", "help", 0, false, &parent);
  EXPECT_EQ(parent.getParam("Shared"), &newer);
  // The newer parameter has no range, so it accepts 99, which the older one with its limit of 10
  // would have refused.
  EXPECT_TRUE(parent.setParam("shared", "99", 50));
  EXPECT_EQ(newer.getInt(), 99);
  EXPECT_EQ(own.getInt(), 5);

  // Unlinking child1 also puts its grandchild out of reach, so Lower disappears and Deep is now
  // found in child2.
  parent.setChild(&child1, false);
  EXPECT_EQ(parent.getParam("lower"), nullptr);
  EXPECT_EQ(parent.getParam("deep"), &second);
  EXPECT_FALSE(parent.setParam("lower", "4", 0));
}

TEST(Configuration, Aliases)
{
  Configuration set("Test");
  Configuration child("Child");
  set.setChild(&child, true);
  plat::IntParameter narrow("Narrow", "help", 0, false, &set, 0, 10);
  plat::IntParameter wide("Wide", "help", 0, false, &child, 0, 1000);
  plat::BoolParameter flag("Flag", "help", false, false, &set);

  // Targets are given by name and looked up through the set when a value is set, so one may sit in
  // the set itself and the other in a child.
  plat::ParameterAlias both("Narrow", "Wide");
  set.addAlias("Both", &both);
  plat::ParameterAlias single("Flag");
  set.addAlias("OnOff", &single);

  // Every target is tried: one refusing does not stop the other.
  EXPECT_TRUE(set.setParam("BOTH", "500", 50));
  // 500 exceeds Narrow's limit of 10 but fits Wide's 1000. One accepting target is enough for a
  // result of true.
  EXPECT_EQ(narrow.getPriority(), 100);
  EXPECT_EQ(wide.getInt(), 500);
  EXPECT_TRUE(set.setParam("both", "8", 0));
  EXPECT_EQ(narrow.getInt(), 8);
  EXPECT_EQ(wide.getInt(), 8);
  // 5000 is beyond both ranges, and with no target accepting the result is false.
  EXPECT_FALSE(set.setParam("both", "5000", 0));

  // A name without a value reaches the targets as such.
  EXPECT_TRUE(set.setParam("onoff", nullptr, 50));
  EXPECT_TRUE(flag.getBool());

  // An alias name shadows a parameter of that name, and a later alias of an
  // equal name replaces the earlier.
  plat::ParameterAlias redirect("Wide");
  set.addAlias("narrow", &redirect);
  EXPECT_TRUE(set.setParam("Narrow", "77", 0));
  EXPECT_EQ(wide.getInt(), 77);
  // Narrow keeps the 8 from before, because the name now leads to Wide and the parameter itself is
  // not consulted.
  EXPECT_EQ(narrow.getInt(), 8);
  plat::ParameterAlias other("Flag");
  set.addAlias("NARROW", &other);
  // Both, OnOff and one entry for Narrow: alias names compare without regard to case, so "NARROW"
  // took the place of "narrow".
  EXPECT_EQ(set.aliases.size(), 3u);
  EXPECT_TRUE(set.setParam("narrow", "0", 0));
  // Flag was switched on at 50; the "0" arrives at 0 and therefore wins.
  EXPECT_FALSE(flag.getBool());
  EXPECT_EQ(wide.getInt(), 77);

  // A child's aliases are reached through the child, after the parent's own
  // parameters.
  plat::ParameterAlias childAlias("Wide");
  child.addAlias("ChildOnly", &childAlias);
  EXPECT_TRUE(set.setParam("ChildOnly", "1", 0));
  EXPECT_EQ(wide.getInt(), 1);
  // Wide refuses 5000, and the refusal comes back through the child's alias as false.
  EXPECT_FALSE(set.setParam("ChildOnly", "5000", 0));

  plat::ParameterAlias::ValueMap map;
  // The null between the names is skipped, so the alias has the targets A and C, and D after the
  // next call.
  plat::ParameterAlias three("A", nullptr, "C");
  three.addTarget("d");
  map[plat::String("c")] = "old";
  EXPECT_TRUE(three.expand("x", "v", map));
  // A, C and D: the key "c" already present equals "C", so its "old" is overwritten rather than
  // joined by a fourth entry.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(plat::String("a")), plat::String("v"));
  EXPECT_EQ(map.at(plat::String("C")), plat::String("v"));
  EXPECT_EQ(map.at(plat::String("D")), plat::String("v"));
}

TEST(Configuration, Walker)
{
  Configuration empty("Empty");
  // A walker over a set without parameters starts at its end, and asking for the next one there is
  // harmless and gives null again.
  plat::ParameterWalker none(&empty, true);
  EXPECT_EQ(none.current(), nullptr);
  EXPECT_EQ(none.next(), nullptr);

  Configuration root("Root");
  Configuration a("A");
  Configuration b("B");
  Configuration a1("A1");
  // A child with no parameters between two that have some: the walk has to step over it instead of
  // stopping.
  Configuration hollow("Hollow");
  root.setChild(&a, true);
  root.setChild(&hollow, true);
  root.setChild(&b, true);
  a.setChild(&a1, true);
  plat::IntParameter r1("r1", "h", 0, false, &root);
  plat::IntParameter r2("r2", "h", 0, false, &root);
  // Built before the parameter of its parent set, yet it comes last in the walk, because depth
  // counts before age.
  plat::IntParameter x1("a1x", "h", 0, false, &a1);
  plat::IntParameter ax("ax", "h", 0, false, &a);
  plat::IntParameter b1("b1", "h", 0, false, &b);
  plat::IntParameter b2("b2", "h", 0, false, &b);

  // Breadth first: own parameters newest first, then the children in order,
  // a grandchild after the children queued before it.
  EXPECT_EQ(walk(&root, true),
            (std::vector<std::string>{"r2", "r1", "ax", "b2", "b1", "a1x"}));
  EXPECT_EQ(walk(&root, false), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(walk(&hollow, true), std::vector<std::string>{});
  // A walk covers only the set it starts from and what lies below it, not the siblings or the
  // root.
  EXPECT_EQ(walk(&a, true), (std::vector<std::string>{"ax", "a1x"}));
}

// Counts notifications and ignores which parameter and priority they concern, so a test can tell
// how often a callback ran.
struct Recorder : plat::ParameterChangedCallback {
  void parameterChanged(ConfigParameter*, int) override { count++; }
  int count = 0;
};

TEST(Configuration, DeepCopy)
{
  Configuration source("Source", "some_key");
  Configuration child("Child");
  source.setChild(&child, true);
  plat::IntParameter i("Int", "help", 1, false, &source, 0, 100);
  plat::StringParameter s("Str", "help", "a", false, &source);
  plat::BoolParameter b("Bool", "help", false, true, &child);
  // One byte, matching the length of 1 passed to the parameter on the next line.
  const unsigned char bytes[] = {9};
  plat::BinaryParameter bin("Bin", "help", 1, bytes, &child);
  plat::ParameterAlias alias("Int");
  source.addAlias("I", &alias);
  i.setFromString("42", 0);
  s.setFromString("pref", 50);
  Recorder rec;
  // Registered after the value was set, so the count starts at 0 and later calls would come from
  // changes made from here on.
  i.addCallback(&rec);

  // Walking the source gives Str, Int, Bin, Bool. Each clone goes to the front of the new set, so
  // the copy walks as Bool, Bin, Int, Str.
  std::unique_ptr<Configuration> copy(new Configuration(source));
  EXPECT_STREQ(copy->name, "Source");
  // The name is duplicated, but the description key below is the same pointer, so its text has to
  // outlive both sets; here it is a literal.
  EXPECT_NE(copy->name, source.name);
  EXPECT_EQ(copy->descKey, source.descKey);
  EXPECT_TRUE(copy->ownsParams);
  // The child's parameters are flattened into the copy, which has no children of its own.
  EXPECT_TRUE(copy->children.empty());
  // Clones arrive in walker order, so the copy lists them reversed.
  EXPECT_EQ(walk(copy.get(), true), (std::vector<std::string>{"Bool", "Bin", "Int", "Str"}));
  // Equality holds although the copy is flat and in another order: what counts is the parameters
  // and their values, not the set that holds them. It is checked both ways round.
  EXPECT_TRUE(Configuration::equals(source, *copy));
  EXPECT_TRUE(Configuration::equals(*copy, source));

  ConfigParameter* ci = copy->getParam("int");
  ASSERT_NE(ci, nullptr);
  EXPECT_NE(ci, &i);
  // Callbacks stay with the original, so changing the clone does not notify the recorder.
  EXPECT_TRUE(ci->callbacks.empty());
  // The default at 100 and the 42 at 0 are both carried over, not just the active value.
  EXPECT_EQ(ci->getValues().size(), 2u);
  EXPECT_TRUE(copy->getParam("bool")->advanced);

  // Independent values, and the alias map came along.
  EXPECT_TRUE(copy->setParam("i", "43", 0));
  EXPECT_EQ(activeText(ci), "43");
  EXPECT_EQ(i.getInt(), 42);
  EXPECT_EQ(rec.count, 0);
  EXPECT_FALSE(Configuration::equals(source, *copy));

  // A set that does not own its parameters only forgets them.
  Configuration borrowed("Borrowed");
  plat::IntParameter kept("Kept", "help", 3, false, &borrowed);
  borrowed.clearParams();
  EXPECT_EQ(borrowed.params, nullptr);
  EXPECT_EQ(borrowed.getParam("kept"), nullptr);
  EXPECT_EQ(kept.getInt(), 3);

  // An owning set deletes them (the sanitizer reports a leak otherwise).
  copy->clearParams();
  EXPECT_EQ(copy->params, nullptr);
}

TEST(Configuration, CopyValuesBetweenSets)
{
  Configuration a("A");
  Configuration achild("AChild");
  a.setChild(&achild, true);
  Configuration b("B");
  plat::IntParameter ax("X", "h", 0, false, &a);
  plat::IntParameter ay("Y", "h", 0, false, &a);
  // Lower case on purpose: it has to match the "X" of the other set once the copy is recursive.
  plat::IntParameter cx("x", "h", 0, false, &achild);
  plat::IntParameter bx("X", "h", 5, false, &b);
  plat::IntParameter bz("Z", "h", 6, false, &b);
  // bx now holds 7 at 50 and its default 5 at 100, two values for the copies below to carry or
  // leave behind.
  bx.setFromString("7", 50);
  Recorder rec;
  ax.addCallback(&rec);

  a.copyValuesFrom(b, false);
  EXPECT_EQ(ax.getValues().size(), 2u);
  EXPECT_EQ(ax.getInt(), 7);
  EXPECT_EQ(activeText(&ax), "7");
  // Two notifications, as many as there are values copied.
  EXPECT_EQ(rec.count, 2);
  // Without recursion the child set is left alone.
  EXPECT_EQ(cx.getInt(), 0);
  // The other set has no Y, so this one keeps its own value.
  EXPECT_EQ(ay.getInt(), 0);

  a.copyValuesFrom(b, true);
  EXPECT_EQ(cx.getInt(), 7);
  // The source's default came along and replaced this parameter's own default of 0.
  EXPECT_EQ(cx.getValues().at(100), plat::String("5"));

  // By name: only the active text, at its priority.
  Configuration c("C");
  plat::IntParameter cX("X", "h", 0, false, &c);
  c.copyValuesByName(b);
  EXPECT_EQ(cX.getValues().size(), 2u);
  EXPECT_EQ(cX.getValues().at(50), plat::String("7"));
  // Unlike copyValuesFrom, this keeps the target's own default; only the 7 at 50 is added.
  EXPECT_EQ(cX.getValues().at(100), plat::String("0"));

  // setChanged: what differs from the reference is set in the target.
  Configuration target("Target");
  plat::IntParameter tX("X", "h", 0, false, &target);
  plat::IntParameter tY("Y", "h", 0, false, &target);
  ay.setFromString("3", 0);
  Configuration reference("Reference");
  plat::IntParameter rX("X", "h", 7, false, &reference);
  plat::IntParameter rY("Y", "h", 0, false, &reference);
  // X is 7 in both sets, though at priority 50 in one and as the default in the other, so it is
  // not set. Y is 3 against 0, so the 3 goes to the target at the priority it has in the source.
  target.setChanged(a, reference);
  EXPECT_EQ(tX.getPriority(), 100);
  EXPECT_EQ(tY.getInt(), 3);
  EXPECT_EQ(tY.getPriority(), 0);

  EXPECT_FALSE(Configuration::equals(a, reference));
  // The second set lacks Z, so the two cannot be equal.
  EXPECT_FALSE(Configuration::equals(b, a));
}

TEST(Configuration, LogValuesOrdersByPriorityThenName)
{
  Configuration set("Test");
  Configuration child("Child");
  set.setChild(&child, true);
  plat::IntParameter zPolicy("ZPolicy", "h", 1, false, &set);
  plat::IntParameter aPref("aPref", "h", 1, false, &set);
  plat::IntParameter both("Both", "h", 1, false, &child);
  // Given a value at 20, which is none of the usual priorities. It is listed between policy and
  // preference, and labelled as a default.
  plat::IntParameter odd("Odd", "h", 1, false, &set);
  plat::StringParameter def("Default", "h", "d", false, &set);
  // The leading underscore keeps a parameter out of the log, even when it is set by policy.
  plat::IntParameter hidden("_Hidden", "h", 1, false, &set);
  const unsigned char key[] = {0x12, 0x34};
  plat::BinaryParameter bin("Key", "h", 2, key, &set);
  zPolicy.setFromString("2", 0);
  aPref.setFromString("3", 50);
  both.setFromString("4", 50);
  // A value at both 50 and 0 is what earns the "overriding preference" wording.
  both.setFromString("5", 0);
  odd.setFromString("6", 20);
  bin.setFromString("abcd", 50);
  hidden.setFromString("9", 0);

  // Default lines are logged at 100 and the others at 30, so a lower capture level would lose the
  // defaults.
  testsupport::LogCapture capture("Configuration:test:100");
  set.logValues();
  std::vector<std::string> texts;
  std::vector<int> levels;
  for (const auto& l : testLogger().lines) {
    if (l.logName == "Configuration") {
      texts.push_back(l.text);
      levels.push_back(l.level);
    }
  }
  // Sorted by active priority, then by name without regard to case: aPref comes ahead of Key,
  // which byte order would reverse. The binary value is replaced by a placeholder.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Both=5 (Policy overriding preference)",
                       "ZPolicy=2 (Policy)",
                       "Odd=6 (Default)",
                       "aPref=3 (Preference)",
                       "Key=<binary> (Preference)",
                       "Default=d (Default)",
                   }));
  EXPECT_EQ(levels, (std::vector<int>{30, 30, 100, 30, 30, 100}));
}

// An outside store of names and values, as a configuration file would be.
struct MapVisitor : Configuration::AliasVisitor {
  // A hit hands the caller a duplicate of the stored text; a miss leaves *value untouched.
  bool get(const char* name, char** value) override
  {
    auto it = values.find(name);
    if (it == values.end())
      return false;
    *value = plat::strDup(it->second.c_str());
    return true;
  }
  void set(const char* name, const char* value) override { values[name] = value; }
  void remove(const char* name) override { values.erase(name); }
  std::map<std::string, std::string> values;
};

TEST(Configuration, VisitAliasesMovesValuesToTargets)
{
  Configuration set("Test");
  Configuration child("Child");
  set.setChild(&child, true);
  plat::ParameterAlias one("Target1");
  plat::ParameterAlias two("Target2", "Target3");
  // Nothing is stored under Old4, so Target4 must not appear in the result.
  plat::ParameterAlias unused("Target4");
  plat::ParameterAlias inChild("Target5");
  set.addAlias("Old1", &one);
  set.addAlias("Old2", &two);
  set.addAlias("Old4", &unused);
  child.addAlias("Old5", &inChild);

  MapVisitor store;
  store.values = {{"Old1", "a"}, {"Old2", "b"}, {"Target3", "kept"}, {"Old5", "c"},
                  {"Other", "x"}};
  // Each stored alias name is removed and its value goes to the targets that have none yet: "b"
  // fills Target2, while Target3 keeps its own. Aliases of the child are visited as well, and
  // names that are no alias stay as they are.
  set.visitAliases(store);
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{{"Target1", "a"},
                                                              {"Target2", "b"},
                                                              {"Target3", "kept"},
                                                              {"Target5", "c"},
                                                              {"Other", "x"}}));
}

}  // namespace
