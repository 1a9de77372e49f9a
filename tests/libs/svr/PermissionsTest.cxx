#include "libs/svr/Permissions.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/plat/Exception.h"
#include "libs/svr/PermissionDefinition.h"
#include "libs/svr/PermissionDefn.h"

using svr::Permissions;

namespace {

// The allowed letters, then '!' and the denied ones, always computed from
// the states (whatever text the set caches).
std::string states(const Permissions& p)
{
  std::string allowed, denied;
  for (int i = 0; i < Permissions::nCodes; i++) {
    if (p.state[i] == Permissions::Allowed)
      allowed += char('a' + i);
    else if (p.state[i] == Permissions::Denied)
      denied += char('a' + i);
  }
  return denied.empty() ? allowed : allowed + "!" + denied;
}

std::string computed(const Permissions& p)
{
  Permissions copy(p);
  return copy.setExplicitText();
}

}  // namespace

TEST(PermissionsTest, ParsesValidTexts)
{
  struct Case {
    const char* text;
    const char* states;
    const char* computed;
  } cases[] = {
      {"d", "ckps", "ckps"},
      {"f", "ckpqs", "ckpqs"},
      {"v", "s", "s"},
      {"i", "ckp", "ckp"},
      {"+dq!c", "kpqs!c", "kpqs!c"},
      {"!d", "!ckps", "!ckps"},
      {"d-c", "kps", "kps"},
      {"d+", "ckps", "ckps"},
      {"", "", ""},
      {"0", "", ""},
      {"0d0!0v", "ckp!s", "ckp!s"},
      {"f-q", "ckps", "ckps"},
      {"zq", "qz", "qz"},
      {"d!s-", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.states) {
      EXPECT_THROW(Permissions p(c.text), plat::Exception);
      continue;
    }
    Permissions p(c.text);
    EXPECT_EQ(states(p), c.states);
    // A parsed set keeps its own text as its text form.
    EXPECT_STREQ(p.toString(), c.text);
    EXPECT_TRUE(p.explicitText);
    EXPECT_EQ(computed(p), c.computed);
    // Parsing the computed form gives the same states back.
    EXPECT_TRUE(Permissions(computed(p).c_str()) == p);
  }
}

TEST(PermissionsTest, RefusesInvalidTexts)
{
  for (const char* text : {"d!-c", "!!", "++d", "-+d", "D", "d s", "d,k", "!d+", "-!-", "é"}) {
    SCOPED_TRACE(text);
    Permissions p;
    try {
      p.parse(text);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "invalid permissions string");
      EXPECT_STREQ(e.type, "");
    }
    // The rejected text stays cached.
    EXPECT_STREQ(p.text, text);
  }
  // Letters before the bad character stay applied.
  Permissions p;
  EXPECT_THROW(p.parse("sk!D"), plat::Exception);
  EXPECT_EQ(states(p), "ks");
}

TEST(PermissionsTest, NullTextAndClear)
{
  Permissions p("d");
  p.parse(nullptr);
  EXPECT_EQ(states(p), "");
  EXPECT_EQ(p.text, nullptr);
  EXPECT_FALSE(p.explicitText);
  EXPECT_STREQ(p.toString(), "");
  // A computed text is cached without becoming explicit.
  EXPECT_FALSE(p.explicitText);
}

TEST(PermissionsTest, SetExplicitTextRecomputes)
{
  Permissions p("d");
  EXPECT_STREQ(p.toString(), "d");
  EXPECT_STREQ(p.setExplicitText(), "ckps");
  EXPECT_TRUE(p.explicitText);
}

TEST(PermissionsTest, QuestionsAboutSets)
{
  EXPECT_FALSE(Permissions("!d").anyAllowed());
  EXPECT_FALSE(Permissions().anyAllowed());
  EXPECT_TRUE(Permissions("s").anyAllowed());

  // Unset and denied count alike for sameAccess, not for ==.
  EXPECT_TRUE(Permissions("s!k").sameAccess(Permissions("s")));
  EXPECT_FALSE(Permissions("s!k") == Permissions("s"));
  EXPECT_TRUE(Permissions("d") == Permissions("ckps"));
  EXPECT_FALSE(Permissions("d").sameText(Permissions("ckps")));
  EXPECT_TRUE(Permissions("ckps").sameText(Permissions("ckps")));
}

TEST(PermissionsTest, MergeAndRestrict)
{
  struct Case {
    const char* self;
    const char* other;
    bool merge;
    const char* states;
    const char* text;  // the text form afterwards
  } cases[] = {
      // merge: denied wins, allowed fills unset letters
      {"s", "k", true, "ks", "ks"},
      {"d", "!c", true, "kps!c", "kps!c"},
      {"!s", "s", true, "!s", "!s"},
      // no change keeps the text
      {"d", "s", true, "ckps", "d"},
      // the result equals the other set: its explicit text is taken over
      {"", "d", true, "ckps", "d"},
      {"s", "d", true, "ckps", "d"},
      // restrict: denied wins, unset removes allowed letters
      {"d", "v", false, "s", "v"},
      {"d", "s!k", false, "s!k", "s!k"},
      {"s", "d", false, "s", "s"},
      {"f", "", false, "", ""},
      {"d", "i", false, "ckp", "i"},
      {"d", "kq", false, "k", "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.self) + (c.merge ? " merge " : " restrict ") + c.other);
    Permissions p(c.self);
    Permissions o(c.other);
    if (c.merge)
      p.merge(o);
    else
      p.restrict(o);
    EXPECT_EQ(states(p), c.states);
    EXPECT_STREQ(p.toString(), c.text);
  }
}

TEST(PermissionsTest, CombiningWithAComputedTextDoesNotKeepAStaleText)
{
  // The other set's text is computed, not explicit: merge does not take it,
  // and the old text ("s") must not survive the change.
  Permissions p("s");
  Permissions o;
  o.state['k' - 'a'] = Permissions::Allowed;
  o.state['s' - 'a'] = Permissions::Allowed;
  o.toString();
  p.merge(o);
  EXPECT_STREQ(p.toString(), "ks");
  EXPECT_FALSE(p.explicitText);

  // restrict takes any cached text of an equal result.
  Permissions r("d");
  Permissions v;
  v.state['s' - 'a'] = Permissions::Allowed;
  v.toString();
  r.restrict(v);
  EXPECT_STREQ(r.toString(), "s");
  EXPECT_FALSE(r.explicitText);
}

TEST(PermissionsTest, Describe)
{
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"", "No access"},      {"!d", "No access"}, {"f", "Administrative"},
      {"d", "Standard"},      {"s", "View-only"},  {"kpc", "Input-only"},
      {"sq", "Custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(Permissions(c.text).describe(false), c.description);
  }
  EXPECT_EQ(Permissions("sq").describe(true), nullptr);
  EXPECT_STREQ(Permissions("s").describe(true), "View-only");
}

TEST(PermissionsTest, BuiltinDefinitions)
{
  const auto& list = svr::listPermissionDefns();
  std::string letters;
  for (const auto& d : list)
    letters += char(d.letter);
  EXPECT_EQ(letters, "skpcq");
  const svr::PermissionDefn* c = svr::lookupPermissionDefn('c');
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name.get(), "Clipboard");
  EXPECT_STREQ(c->description.get(), "Copy and paste text in either direction");
  ASSERT_EQ(c->paramNames.size(), 2u);
  EXPECT_STREQ(c->paramNames[0].get(), "AcceptCutText");
  EXPECT_STREQ(c->paramNames[1].get(), "SendCutText");
  EXPECT_EQ(svr::lookupPermissionDefn('x'), nullptr);
}

TEST(PermissionsTest, DefinitionJoinsGroupsForItsLifetime)
{
  {
    svr::PermissionDefinition def('x', "Extra", "An extra right", "d", "A,B");
    EXPECT_EQ(states(Permissions("d")), "ckpsx");
    std::string letters;
    for (const auto& d : svr::listPermissionDefns())
      letters += char(d.letter);
    // New definitions go before 'q', which stays last.
    EXPECT_EQ(letters, "skpcxq");
    EXPECT_STREQ(svr::lookupPermissionDefn('x')->name.get(), "Extra");
  }
  EXPECT_EQ(svr::lookupPermissionDefn('x'), nullptr);
  EXPECT_EQ(states(Permissions("d")), "ckps");
}

TEST(PermissionsDeathTest, DefiningABadLetterIsFatal)
{
  EXPECT_DEATH(svr::definePermission('d', "x", "x", nullptr, nullptr),
               "code >= minCode && code < minCode\\+nCodes && permissionGroupDefns.find\\(code\\) "
               "== permissionGroupDefns.end\\(\\)' failed at libs/svr/Permissions");
  EXPECT_DEATH(svr::definePermission('A', "x", "x", nullptr, nullptr), "failed at libs/svr/Permissions");
  EXPECT_DEATH(svr::definePermission('s', "x", "x", nullptr, nullptr),
               "'!lookupPermissionDefn\\(code\\)' failed at libs/svr/Permissions");
}
