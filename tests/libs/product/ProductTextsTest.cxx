/*
 * Tests the product's name line, about texts, banner and usage output. The formatting functions
 * are tested with strings passed in, whereas the EnglishTexts fixture sets language and
 * application identity for the whole process, after which a test calls buildProductTexts and reads
 * the finished texts. Usage output ends the process, so it runs in a child that inherits the built
 * texts.
 */
#include "libs/product/ProductTexts.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/os/AppInfo.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/IntParameter.h"
#include "libs/product/ProductMessages.h"
#include "tests/support/InChild.h"
#include "tests/support/Files.h"

namespace {

// Sets process-wide state that buildProductTexts draws on, so a test calls that afterwards.
// Nothing is put back at the end.
class EnglishTexts : public testing::Test {
protected:
  void SetUp() override
  {
    loc::Localize::instance().initialise({});
    plat::Configuration::global().setParam("Locale", "en", 50);
    os::AppInfo::set("Prodtest", "Calvant", "qel", nullptr, nullptr);
  }
};

}  // namespace

TEST(ProductMessages, EveryKeyInEveryLanguage)
{
  productMessages again;
  EXPECT_GE(productMessages::count, 2);
  const char* keys[] = {"product_ack_intro",      "product_copyright", "product_further_info",
                        "product_info_marked_up", "product_patents",   "product_trademarks"};
  // Checks every pair, so a message missing from one language is named by locale and key.
  for (const char* locale : {"de", "es", "fr", "en"}) {
    for (const char* key : keys)
      EXPECT_NE(nullptr, loc::Localize::instance().find(locale, key)) << locale << " " << key;
  }
}

// An empty field leaves two spaces side by side: name, space, empty version, space, x64. Each pair
// becomes one space in a single pass, so the five spaces of the last case are read as two, two and
// one and leave three. An empty date keeps its parentheses.
TEST(ProductTexts, NameLineCollapsesTheSpacesOfEmptyFields)
{
  struct Case {
    const char* name;
    const char* version;
    const char* date;
    const char* expected;
  } cases[] = {
      {"Rido-root", "1.0.0 (r1)", "2025-03-04", "Rido-root 1.0.0 (r1) x64 (2025-03-04)"},
      {"Rido-root", "", "2025-03-04", "Rido-root x64 (2025-03-04)"},
      {"Rido-root", "1.0", "", "Rido-root 1.0 x64 ()"},
      // One pass from the left: five spaces become three.
      {"A  ", "  B", "d", "A   B x64 (d)"},
  };
  for (const Case& c : cases) {
    plat::DString out;
    ProductTexts::formatNameLine(out, c.name, c.version, c.date);
    EXPECT_STREQ(c.expected, out.get()) << c.name << "|" << c.version;
  }
}

TEST(ProductTexts, BannerSpellsOutTheSignsAndWrapsAt79Columns)
{
  std::string about =
      "Name 1.0 x64 (d)\nCopyright \xC2\xA9 2002 Calvant\xC2\xAE and Qel\xE2\x84\xA2 are marks of "
      "a "
      "maker whose notice is long enough to need wrapping at the seventy-ninth column of the "
      "banner\nshort";
  plat::DString banner;
  ProductTexts::formatBanner(banner, about.c_str());
  std::string text = banner.get();
  EXPECT_EQ(std::string::npos, text.find("\xC2\xA9"));
  EXPECT_EQ(std::string::npos, text.find("\xC2\xAE"));
  EXPECT_EQ(std::string::npos, text.find("\xE2\x84\xA2"));
  EXPECT_NE(std::string::npos, text.find("Copyright (C) 2002 Calvant(R) and Qel(TM) are"));
  std::vector<std::string> l = testsupport::splitLines(text);
  // Three input lines, of which the middle one exceeds 79 columns, make at least four.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ("Name 1.0 x64 (d)", l[0]);
  // size() counts bytes, which equal columns here only because the signs have become ASCII.
  for (const std::string& line : l)
    EXPECT_LE(line.size(), 79u) << line;
  // Wrapping must keep the line breaks already there and not join the last line to the one before.
  EXPECT_EQ("short", l.back());
  // Wrapped at a space: no word is cut.
  EXPECT_NE(std::string::npos, text.find("seventy-ninth"));
}

TEST_F(EnglishTexts, AboutTextsInTheirOrder)
{
  buildProductTexts();
  std::string name = ProductTexts::nameLine();
  EXPECT_EQ(0u, name.find("Prodtest 1.0.0 (r1) x64 (")) << name;
  std::string notices = ProductTexts::noticesAddress();
  // Only the first two parts of version 1.0.0 go into the address.
  EXPECT_EQ(std::string(ProductTexts::webSite()) + "/legal/1.0/third-party-notices", notices);

  std::vector<std::string> plain = testsupport::splitLines(ProductTexts::aboutPlain());
  ASSERT_EQ(7u, plain.size()) << ProductTexts::aboutPlain();
  EXPECT_EQ(name, plain[0]);
  EXPECT_EQ(loc::translate("product_copyright", __FILE__, __LINE__, false), plain[1]);
  EXPECT_EQ(loc::translate("product_trademarks", __FILE__, __LINE__, false), plain[2]);
  EXPECT_EQ(loc::translate("product_patents", __FILE__, __LINE__, false), plain[3]);
  EXPECT_EQ(loc::translate("product_further_info", __FILE__, __LINE__, false), plain[4]);
  EXPECT_EQ(loc::translate("product_ack_intro", __FILE__, __LINE__, false), plain[5]);
  EXPECT_EQ(notices, plain[6]);
  EXPECT_NE(std::string::npos, plain[1].find("\xC2\xA9")) << "the about texts keep the signs";

  std::string marked = ProductTexts::aboutMarkedUp();
  // The marked-up text has no name line in front and separates paragraphs by an empty line.
  EXPECT_EQ(0u, marked.find(plain[1] + "\n\n" + plain[2] + "\n\n" + plain[3] + "\n\n"));
  EXPECT_NE(std::string::npos, marked.find("^1{"));
  EXPECT_NE(std::string::npos, marked.find("^2{"));

  std::string banner = ProductTexts::banner();
  EXPECT_EQ(0u, banner.find(name));
  EXPECT_NE(std::string::npos, banner.find("Copyright (C)"));
  EXPECT_EQ(std::string::npos, banner.find("\xC2\xA9"));
}

TEST_F(EnglishTexts, UsageAndXmlEndTheProcessWithStatusOne)
{
  // Declared before the parameters that are given its address, so it is destroyed after them.
  plat::Configuration set("ProductTest");
  plat::IntParameter basic("VisibleKnob", "A knob everybody sees.", 3, false, &set);
  plat::IntParameter advanced("HiddenKnob", "A knob for experts.", 4, true, &set);
  buildProductTexts();

  // Mode 0 leaves out the advanced knob, mode 1 adds it, and mode 2 prints XML without a banner.
  struct Case {
    int mode;
    bool banner;
    bool advancedListed;
  } cases[] = {{0, true, false}, {1, true, true}, {2, false, true}};
  for (const Case& c : cases) {
    std::string out;
    int status = testsupport::runInChild([&] { printUsageAndExit(c.mode, &set); }, &out);
    EXPECT_EQ(1, status) << c.mode;
    EXPECT_NE(std::string::npos, out.find("VisibleKnob")) << c.mode << out;
    EXPECT_EQ(c.advancedListed, out.find("HiddenKnob") != std::string::npos) << c.mode << out;
    // Compares the banner and two line breaks as a prefix; in mode 2 the comparison has to fail.
    EXPECT_EQ(c.banner, out.compare(0, std::strlen(ProductTexts::banner()) + 2,
                                    std::string(ProductTexts::banner()) + "\n\n") == 0)
        << c.mode;
    if (c.mode == 2) {
      EXPECT_NE(std::string::npos, out.find("<config")) << out;
    }
  }
}
