/*
 * Checks that XmlConfig writes a parameter set as an XML document and builds an equal set when it
 * reads that document back. The write tests go through writeDoc, which frees the buffer the writer
 * hands over. The read tests feed hand-made documents to XmlConfig::read and look at the resulting
 * set, the calls made to a filter, or the error text that readError turns into a plain string. The
 * round trip works on the process-wide global configuration, so it takes its extra values off
 * again at the end, while the other tests use local sets.
 */
#include "lib2/plat/XmlConfig.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/BinaryParameter.h"
#include "lib1/plat/BoolParameter.h"
#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/IntParameter.h"
#include "lib1/plat/ParameterWalker.h"
#include "lib1/plat/StringParameter.h"

namespace {

using plat::ConfigParameter;
using plat::Configuration;
using plat::XmlConfig;

// The closing nullptr is the only end marker, and expectSameParameters walks the names up to it.
// Positions in this list are also the bounds the writer gives an enum: three names give min 0 and
// max 2.
const char* const colourNames[] = {"red", "green", "blue", nullptr};

// Parameters of every kind in "Global", beside those of the libraries. They
// are made on first use rather than during static initialisation, whose
// order across units is not fixed, and stay for the life of the process as
// parameters in "Global" do.
void addGlobalTestParameters()
{
  static plat::EnumParameter colour("XmlTestColour", "Pick a colour", "green", colourNames);
  static plat::IntParameter range("XmlTestRange", plat::DescKey("plat_test_range_key"), 5, true,
                                  nullptr, -3, 10);
  // Description and default between them hold all five characters that XML reserves, so the round
  // trip fails if any of them is escaped or restored wrongly.
  static plat::StringParameter quoted("XmlTestQuoted", "Say \"hi\" & <bye> 'now'",
                                      "a&b<c>\"d'");
  // The length is passed separately because the bytes are raw data, two of them above 0x7f, and
  // not text.
  static plat::BinaryParameter blob("XmlTestBlob", "Bytes", 3, "\x01\xab\xff");
  // The leading underscore keeps a parameter out of the written document. GlobalRoundTrip relies
  // on it being absent from the copy.
  static plat::BoolParameter hidden("_XmlTestHidden", "hidden", true);
}

std::string writeDoc(const Configuration* set, bool useLocDesc)
{
  char* doc = nullptr;
  XmlConfig::write(set, &doc, useLocDesc);
  // The writer's buffer is released with delete[] when this goes out of scope. The returned
  // std::string is built before that happens, so it never refers to freed memory.
  std::unique_ptr<char[]> owned(doc);
  return doc ? doc : "<null>";
}

// An empty result means that the read succeeded. The text is copied out while the exception is
// still alive, and the set is discarded, so this suits tests that care only about the message.
std::string readError(const std::string& doc, XmlConfig::Filter* filter = nullptr)
{
  Configuration set("Read");
  try {
    XmlConfig::read(&set, doc.c_str(), filter);
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "";
}

std::string wrap(const std::string& body)
{
  return "<?xml version=\"1.0\"?>\n<config>\n" + body + "</config>\n";
}

// Names come in the walker's order, which after a read is the reverse of document order: a
// document with Wide first and Motto last gives Motto first.
std::vector<std::string> names(const Configuration& set)
{
  std::vector<std::string> out;
  for (plat::ParameterWalker w(&set, false); w.current(); w.next())
    out.push_back(w.current()->name);
  return out;
}

// Every visible parameter of original must come back whole.
void expectSameParameters(const Configuration& original, const Configuration& copy,
                          bool useLocDesc)
{
  int count = 0;
  for (plat::ParameterWalker w(&original, true); w.current(); w.next()) {
    const ConfigParameter* p = w.current();
    // Hidden parameters are neither compared nor counted, so one that slipped into the copy makes
    // the totals at the end differ.
    if (p->name[0] == '_')
      continue;
    count++;
    SCOPED_TRACE(p->name);
    const ConfigParameter* q = copy.getParam(p->name);
    // A failed ASSERT leaves this helper only, not the calling test, but it does prevent the null
    // pointer from being used below.
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->name, p->name);
    EXPECT_TRUE(q->ownsStrings);
    EXPECT_EQ(q->isBool(), p->isBool());
    EXPECT_EQ(q->isInt(), p->isInt());
    EXPECT_EQ(q->isEnum(), p->isEnum());
    EXPECT_EQ(q->isBinary(), p->isBinary());
    EXPECT_EQ(q->isString(), p->isString());
    EXPECT_EQ(q->advanced, p->advanced);
    // A document written with keys carries the key in place of the text, so the copy has no
    // description of its own. Parameters without a key fall back to the plain description even in
    // that mode.
    if (useLocDesc && p->descKey) {
      EXPECT_STREQ(q->descKey, p->descKey);
      EXPECT_EQ(q->description, nullptr);
    } else {
      EXPECT_STREQ(q->getDescription(), p->getDescription());
    }
    // Enums are kept out of the bounds check, as their range follows from the list of names
    // compared in the next block.
    if (p->isInt() && !p->isEnum()) {
      EXPECT_EQ(static_cast<const plat::IntParameter*>(q)->min,
                static_cast<const plat::IntParameter*>(p)->min);
      EXPECT_EQ(static_cast<const plat::IntParameter*>(q)->max,
                static_cast<const plat::IntParameter*>(p)->max);
    }
    if (p->isEnum()) {
      const char* const* a = static_cast<const plat::EnumParameter*>(p)->names;
      const char* const* b = static_cast<const plat::EnumParameter*>(q)->names;
      int i = 0;
      for (; a[i]; i++)
        EXPECT_STREQ(b[i], a[i]);
      EXPECT_EQ(b[i], nullptr);
    }
    // Compares the whole map from priority to text, so values hidden behind a stronger one have to
    // survive as well.
    EXPECT_EQ(q->getValues(), p->getValues());
  }
  // The loop above finds parameters missing from the copy; this count finds surplus ones.
  int copied = 0;
  for (plat::ParameterWalker w(&copy, true); w.current(); w.next())
    copied++;
  EXPECT_EQ(copied, count);
}

TEST(XmlConfig, GlobalRoundTrip)
{
  addGlobalTestParameters();
  Configuration& global = Configuration::global();
  // A lower number is the stronger priority and defaults sit at 100, so -2 at 50 overrides the
  // default 5 while both are written out.
  ASSERT_TRUE(global.setParam("XmlTestRange", "-2", 50));
  ASSERT_TRUE(global.setParam("XmlTestColour", "blue", 0));
  ASSERT_TRUE(global.setParam("XmlTestQuoted", "policy & \"more\"", 0));

  for (bool useLocDesc : {false, true}) {
    SCOPED_TRACE(useLocDesc ? "locDesc" : "description");
    std::string doc = writeDoc(&global, useLocDesc);
    Configuration copy("Copy");
    XmlConfig::read(&copy, doc.c_str(), nullptr);
    EXPECT_TRUE(copy.ownsParams);
    expectSameParameters(global, copy, useLocDesc);
    EXPECT_EQ(copy.getParam("_XmlTestHidden"), nullptr);
    // Written again, the copy gives the same document.
    EXPECT_EQ(writeDoc(&copy, useLocDesc), doc);
  }

  // The global set outlives this test, so each value is removed at the priority it was set with:
  // 50 for the range, 0 for the others.
  global.getParam("XmlTestRange")->unset(50, false);
  global.getParam("XmlTestColour")->unset(0, false);
  global.getParam("XmlTestQuoted")->unset(0, false);
}

TEST(XmlConfig, WrittenLayout)
{
  Configuration set("Layout");
  // Declared after the set, the parameters are destroyed before it. They are created as Ranged,
  // aName, Colour but expected as aName, Colour, Ranged, which is alphabetical order without
  // regard to case.
  plat::IntParameter ranged("Ranged", "Within \"range\"", 5, true, &set, -3, 10);
  plat::StringParameter name("aName", plat::DescKey("plat_key"), "x&y", false, &set);
  plat::EnumParameter colour("Colour", "Pick", "green", colourNames, false, &set);
  plat::BoolParameter hidden("_Hidden", "h", true, false, &set);
  ranged.setFromString("7", 0);

  // Keys are asked for, yet only aName has one, so the expected text shows locDesc once and
  // description for the other two.
  std::string doc = writeDoc(&set, true);
  const std::string start = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n";
  ASSERT_EQ(doc.compare(0, start.size(), start), 0);
  size_t preambleEnd = doc.find("]>\n");
  ASSERT_NE(preambleEnd, std::string::npos);
  int preambleLines = 0;
  for (size_t i = 0; i <= preambleEnd; i++)
    preambleLines += doc[i] == '\n';
  EXPECT_EQ(preambleLines, 45);  // the 46th ends just after "]>"

  // Skipping three characters passes "]>" and its newline, so the remainder starts with the blank
  // line before <config>. Values are listed by ascending priority: the 7 set at 0 comes before the
  // default 5 at 100.
  EXPECT_EQ(doc.substr(preambleEnd + 3),
            "\n<config>\n"
            "<string name=\"aName\"\n"
            "        locDesc=\"plat_key\"\n"
            "        advanced=\"false\">\n"
            "    <value data=\"x&amp;y\" priority=\"100\"/>\n"
            "</string>\n"
            "<enum   name=\"Colour\"\n"
            "        description=\"Pick\"\n"
            "        advanced=\"false\"        min=\"0\"\n"
            "        max=\"2\">\n"
            "    <value data=\"green\" priority=\"100\"/>\n"
            "    <opt data=\"red\"/>\n"
            "    <opt data=\"green\"/>\n"
            "    <opt data=\"blue\"/>\n"
            "</enum>\n"
            "<int    name=\"Ranged\"\n"
            "        description=\"Within &quot;range&quot;\"\n"
            "        advanced=\"true\"        min=\"-3\"\n"
            "        max=\"10\">\n"
            "    <value data=\"7\" priority=\"0\"/>\n"
            "    <value data=\"5\" priority=\"100\"/>\n"
            "</int>\n"
            "</config>\n");

  // A null destination has to be tolerated; the check is simply that the call returns.
  XmlConfig::write(&set, nullptr, false);
}

// Keeps a copy of what the reader passes to the filter, so that a test can inspect the calls after
// the read, and turns down the one parameter named "Skipped".
class RecordingFilter : public XmlConfig::Filter {
public:
  struct Call {
    std::string name;
    std::string description;
    std::string element;
    bool advanced;
  };
  bool accept(const char* name, const char* description, const char* element,
              bool advanced) override
  {
    // A parameter with only a locDesc arrives with a null description, from which a std::string
    // must not be built, so a marker text takes its place.
    calls.push_back({name, description ? description : "<null>", element, advanced});
    return std::string(name) != "Skipped";
  }
  std::vector<Call> calls;
};

TEST(XmlConfig, ReadBuildsWhatTheDocumentDescribes)
{
  // Element names, attribute names and "TRUE" are matched without regard to case, while
  // advanced="yes" counts as false. Mode gives its value before its options, so the reader can't
  // judge the value until the element is complete.
  std::string doc = wrap(
      "<INT name=\"Wide\" locDesc=\"plat_wide\" Advanced=\"TRUE\">\n"
      "  <value data=\"-2147483648\" priority=\"100\"/>\n"
      "  <value data=\"2147483647\" priority=\"0\"/>\n"
      "</INT>\n"
      "<bool name=\"Skipped\" description=\"d\"><value data=\"1\" priority=\"100\"/></bool>\n"
      "<int name=\"Narrow\" description=\"n\" locDesc=\"plat_narrow\" min=\"1\" max=\"5\">\n"
      "  <value data=\"3\" priority=\"100\"/>\n"
      "  <value data=\"9\" priority=\"50\"/>\n"
      "  <value data=\"4\" priority=\"0\"/>\n"
      "</int>\n"
      "<enum name=\"Mode\" description=\"m\" advanced=\"yes\">\n"
      "  <value data=\"fast\" priority=\"50\"/>\n"
      "  <opt data=\"slow\"/><opt data=\"fast\"/>\n"
      "</enum>\n"
      "<binary name=\"Key\" description=\"k\"><value data=\"00ABff\" priority=\"0\"/></binary>\n"
      "<string name=\"Motto\" description=\"a &amp; b\">"
      "<value data=\"&lt;&#x263A;&gt;\" priority=\"100\"/></string>\n");

  Configuration set("Read");
  // Parameters the set owned before are deleted (the sanitizer would report
  // a leak otherwise) and gone.
  set.ownsParams = true;
  // The set keeps track of the parameter from construction, so the pointer needn't be stored. Its
  // strings are duplicated because ownsStrings makes the parameter free them, which literals would
  // not survive.
  new plat::BoolParameter(plat::strDup("Old"), plat::strDup("old"), false, false, &set);
  set.params->ownsStrings = true;

  RecordingFilter filter;
  XmlConfig::read(&set, doc.c_str(), &filter);

  EXPECT_EQ(names(set), (std::vector<std::string>{"Motto", "Key", "Mode", "Narrow", "Wide"}));
  // Six calls for five parameters: the filter is asked about "Skipped" too, and its refusal keeps
  // that one out of the set.
  ASSERT_EQ(filter.calls.size(), 6u);
  EXPECT_EQ(filter.calls[0].name, "Wide");
  EXPECT_EQ(filter.calls[0].description, "<null>");
  EXPECT_EQ(filter.calls[0].element, "INT");
  EXPECT_TRUE(filter.calls[0].advanced);
  EXPECT_EQ(filter.calls[2].description, "n");
  EXPECT_FALSE(filter.calls[3].advanced);

  auto* wide = static_cast<plat::IntParameter*>(set.getParam("Wide"));
  EXPECT_TRUE(wide->isInt());
  EXPECT_TRUE(wide->advanced);
  EXPECT_STREQ(wide->descKey, "plat_wide");
  // The value at priority 0 wins over the one at 100. The two are the limits of a 32-bit int, so a
  // parse that overflows or clamps early would show here.
  EXPECT_EQ(wide->getInt(), 2147483647);
  EXPECT_EQ(wide->getValues().at(100), plat::String("-2147483648"));

  auto* narrow = static_cast<plat::IntParameter*>(set.getParam("Narrow"));
  EXPECT_STREQ(narrow->descKey, "plat_narrow");
  // With both attributes present locDesc wins and the description is dropped, although the filter
  // was still given "n".
  EXPECT_EQ(narrow->description, nullptr);
  EXPECT_EQ(narrow->min, 1);
  EXPECT_EQ(narrow->max, 5);
  // 9 is out of range and skipped.
  std::map<int, plat::String> expected{{0, "4"}, {100, "3"}};
  EXPECT_EQ(narrow->getValues(), expected);

  ConfigParameter* mode = set.getParam("Mode");
  EXPECT_TRUE(mode->isEnum());
  EXPECT_FALSE(mode->advanced);
  // The document has no value at the default priority 100, so the first option, "slow", fills it.
  std::map<int, plat::String> modeValues{{50, "fast"}, {100, "slow"}};
  EXPECT_EQ(mode->getValues(), modeValues);

  ConfigParameter* key = set.getParam("Key");
  EXPECT_TRUE(key->isBinary());
  // The text is a new[] buffer that the caller frees. Hex digits come back in lower case, whatever
  // the document used.
  std::unique_ptr<char[]> keyText(key->getActiveText());
  EXPECT_STREQ(keyText.get(), "00abff");

  ConfigParameter* motto = set.getParam("Motto");
  EXPECT_TRUE(motto->isString());
  EXPECT_STREQ(motto->getDescription(), "a & b");
  std::unique_ptr<char[]> mottoText(motto->getActiveText());
  EXPECT_STREQ(mottoText.get(), "<\xe2\x98\xba>");
}

TEST(XmlConfig, IncompatibleDescriptions)
{
  const char* value = "<value data=\"1\" priority=\"100\"/>";
  // One defect per fragment: no name, no description, no value, an option but no value, an unknown
  // element, a value without priority, one without data, a priority that isn't a number, and a
  // hexadecimal bound. They share a single message, so the fragment is printed on failure to tell
  // them apart.
  std::string cases[] = {
      "<bool description=\"d\">" + std::string(value) + "</bool>",
      "<bool name=\"A\">" + std::string(value) + "</bool>",
      "<bool name=\"A\" description=\"d\"></bool>",
      "<bool name=\"A\" description=\"d\"><opt data=\"x\"/></bool>",
      "<float name=\"A\" description=\"d\">" + std::string(value) + "</float>",
      "<bool name=\"A\" description=\"d\"><value data=\"1\"/></bool>",
      "<bool name=\"A\" description=\"d\"><value priority=\"1\"/></bool>",
      "<bool name=\"A\" description=\"d\"><value data=\"1\" priority=\"high\"/></bool>",
      "<int name=\"A\" description=\"d\" min=\"0x10\">" + std::string(value) + "</int>",
  };
  for (const auto& c : cases)
    EXPECT_EQ(readError(wrap(c)), "Incompatible XML config") << c;
}

TEST(XmlConfig, ParametersBuiltBeforeAFailureStay)
{
  Configuration set("Read");
  std::string doc = wrap(
      "<bool name=\"First\" description=\"d\"><value data=\"1\" priority=\"100\"/></bool>\n"
      "<bool name=\"Second\" description=\"d\"></bool>\n");
  // Reading isn't all or nothing. Second has no value and throws, but First was already added to
  // the set when its element ended.
  EXPECT_THROW(XmlConfig::read(&set, doc.c_str(), nullptr), plat::Exception);
  EXPECT_EQ(names(set), std::vector<std::string>{"First"});
}

TEST(XmlConfig, InvalidUtf8ValueEndsTheRead)
{
  Configuration set("Read");
  // U+FDD0 is well-formed XML but a non-character.
  std::string doc = wrap(
      "<string name=\"S\" description=\"d\"><value data=\"\xef\xb7\x90\" "
      "priority=\"100\"/></string>\n");
  // The exception keeps its own type here and isn't turned into the "Incompatible XML config"
  // error.
  EXPECT_THROW(XmlConfig::read(&set, doc.c_str(), nullptr), plat::BadUtf8);
}

TEST(XmlConfig, ParserErrorsNamePlace)
{
  struct {
    std::string doc;
    const char* text;
  } cases[] = {
      {"<config>\n  <bool name=\"A\">\n</config>\n", "XML error 3:3 mismatched tag"},
      {"", "XML error 1:1 no element found"},
      {"<config>\n<bool name=\"A\" name=\"B\"/>", "XML error 2:16 duplicate attribute"},
      {"<other><x/></other>", "XML error 0:0 no 'config' element found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readError(c.doc), c.text) << c.doc;

  // "config" below the root is found as well.
  Configuration set("Read");
  std::string nested =
      "<outer><config><bool name=\"A\" description=\"d\">"
      "<value data=\"1\" priority=\"100\"/></bool></config></outer>";
  XmlConfig::read(&set, nested.c_str(), nullptr);
  EXPECT_EQ(names(set), std::vector<std::string>{"A"});
}

TEST(XmlConfig, NothingIsLoadedFromOutside)
{
  // An external entity is never fetched: in an attribute it is an error,
  // in content it is passed over.
  std::string external =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE config [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>\n"
      "<config><string name=\"S\" description=\"&secret;\">"
      "<value data=\"x\" priority=\"100\"/></string></config>\n";
  EXPECT_EQ(readError(external).rfind("XML error 3:", 0), 0u) << readError(external);

  std::string inContent =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE config [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>\n"
      "<config><string name=\"S\" description=\"d\">&secret;"
      "<value data=\"x\" priority=\"100\"/></string></config>\n";
  Configuration set("Read");
  XmlConfig::read(&set, inContent.c_str(), nullptr);
  EXPECT_EQ(names(set), std::vector<std::string>{"S"});

  // Entity expansion stays bounded.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n<!ENTITY l0 \"lol\">\n";
  // Each of the nine levels refers ten times to the one below, so &l9; would expand to 10^9 copies
  // of "lol", three billion characters, from a document of a few hundred bytes.
  for (int i = 1; i < 10; i++) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; j++)
      laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<config><string name=\"S\" description=\"&l9;\">"
            "<value data=\"x\" priority=\"100\"/></string></config>\n";
  // The parser's own CPU time, which other work on the machine does not
  // lengthen as it does the wall-clock time.
  auto cpuSeconds = [] {
    // The clock covers the calling thread alone, so it measures the parser because read does its
    // work on that thread.
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  };
  // Started after the document is built, so only the parse counts towards the five seconds.
  double begin = cpuSeconds();
  EXPECT_EQ(readError(laughs).rfind("XML error ", 0), 0u);
  EXPECT_LT(cpuSeconds() - begin, 5.0);
}

}  // namespace
