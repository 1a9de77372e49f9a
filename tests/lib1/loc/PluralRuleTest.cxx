/*
 * Checks which plural rule a locale gets, which suffix that rule gives a count, and which keys a
 * range of counts needs. A key is the text's name, an underscore and the suffix, held in a buffer
 * of fixed size. Rules are shared objects, so they are compared by address.
 */
#include "lib1/loc/PluralRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using loc::PluralRule;

// Collects the keys for the counts low to high, both included, in the order the rule gives them.
std::vector<std::string> rangeKeys(const PluralRule& rule, int low, int high)
{
  std::vector<loc::PluralKey> keys;
  rule.rangeKeys("k", low, high, keys);
  std::vector<std::string> out;
  for (const loc::PluralKey& k : keys)
    out.push_back(k.text);
  return out;
}

// The language must match as a whole and in lower case, so "french" and "FR" get the default rule.
// Portuguese depends on the country: pt_BR differs from pt, and "pt_BRA" does not count as BR.
TEST(PluralRule, RuleOfALocale)
{
  struct Case {
    const char* locale;
    const PluralRule* rule;
  } cases[] = {
      {"fr", &PluralRule::frenchStyle},          {"fr_CA", &PluralRule::frenchStyle},
      {"fr-BE.UTF-8", &PluralRule::frenchStyle}, {"pt_BR", &PluralRule::frenchStyle},
      {"pt-BR@x", &PluralRule::frenchStyle},     {"pt_PT", &PluralRule::singularPlural},
      {"pt", &PluralRule::singularPlural},       {"pt_BRA", &PluralRule::singularPlural},
      {"zh_TW", &PluralRule::oneForm},           {"ja", &PluralRule::oneForm},
      {"vi_VN", &PluralRule::oneForm},           {"ko", &PluralRule::oneForm},
      {"FR", &PluralRule::singularPlural},       {"de_DE", &PluralRule::singularPlural},
      {"en", &PluralRule::singularPlural},       {"", &PluralRule::singularPlural},
      {"french", &PluralRule::singularPlural},
  };
  for (const Case& c : cases)
    EXPECT_EQ(&loc::pluralRuleFor(c.locale), c.rule) << c.locale;
}

TEST(PluralRule, Suffixes)
{
  const PluralRule& sp = PluralRule::singularPlural;
  EXPECT_STREQ(sp.suffixFor(1), "sing");
  // The last value is -1 as unsigned, the largest count, which must take the plural form.
  for (unsigned n : {0u, 2u, 100u, static_cast<unsigned>(-1)})
    EXPECT_STREQ(sp.suffixFor(n), "zeromany") << n;
  const PluralRule& fr = PluralRule::frenchStyle;
  EXPECT_STREQ(fr.suffixFor(0), "zerosing");
  EXPECT_STREQ(fr.suffixFor(1), "zerosing");
  EXPECT_STREQ(fr.suffixFor(2), "many");
  EXPECT_STREQ(fr.suffixFor(static_cast<unsigned>(-1)), "many");
  for (unsigned n : {0u, 1u, 7u})
    EXPECT_STREQ(PluralRule::oneForm.suffixFor(n), "singplural");
}

TEST(PluralRule, KeysARangeNeeds)
{
  typedef std::vector<std::string> Keys;
  const PluralRule& sp = PluralRule::singularPlural;
  EXPECT_EQ(rangeKeys(sp, 2, 59), Keys{"k_zeromany"});
  EXPECT_EQ(rangeKeys(sp, 1, 1), Keys{"k_sing"});
  EXPECT_EQ(rangeKeys(sp, 0, 59), (Keys{"k_sing", "k_zeromany"}));
  EXPECT_EQ(rangeKeys(sp, 0, 0), Keys{"k_zeromany"});
  // Negative counts act as huge unsigned ones, so -1 needs the plural and not the singular.
  EXPECT_EQ(rangeKeys(sp, -5, -1), Keys{"k_zeromany"});
  const PluralRule& fr = PluralRule::frenchStyle;
  EXPECT_EQ(rangeKeys(fr, 2, 59), Keys{"k_many"});
  EXPECT_EQ(rangeKeys(fr, 0, 1), Keys{"k_zerosing"});
  EXPECT_EQ(rangeKeys(fr, 0, 59), (Keys{"k_zerosing", "k_many"}));
  EXPECT_EQ(rangeKeys(fr, -5, -1), Keys{"k_many"});
  // The range covers -1 and 0, which in French need different forms.
  EXPECT_EQ(rangeKeys(fr, -1, 0), (Keys{"k_zerosing", "k_many"}));
  EXPECT_EQ(rangeKeys(PluralRule::oneForm, 0, 1000), Keys{"k_singplural"});
  EXPECT_EQ(rangeKeys(PluralRule::oneForm, 5, 5), Keys{"k_singplural"});
}

TEST(PluralRule, LongKeysAreCutOnACharacterBoundary)
{
  std::string e;
  // 126 characters of two bytes make 252; with "_ze" the key reaches 255 bytes, and "romany" is
  // cut off.
  for (int i = 0; i < 126; i++)
    e += "\xc3\xa9";
  loc::PluralKey full;
  loc::pluralKey(full, e.c_str(), "zeromany");
  EXPECT_EQ(std::string(full.text), e + "_ze");
  // 256 bytes of two-byte characters: the last one cannot be kept whole.
  std::string longer = e + "\xc3\xa9\xc3\xa9";
  // Keeping 255 bytes would split the last character, so 254 remain and no suffix fits.
  loc::pluralKey(full, longer.c_str(), "sing");
  EXPECT_EQ(std::string(full.text), e + "\xc3\xa9");
}

}  // namespace
