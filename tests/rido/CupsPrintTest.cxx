// Destinations, options, PPD files and printing through the CUPS binding,
// against the stand-in library in a child per case.

#include "rido/PrintPS.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "rido/CupsApi.h"
#include "rido/DestList.h"
#include "rido/PpdFile.h"
#include "rido/PrintFailed.h"
#include "tests/rido/support/CupsStandIn.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"

namespace {

using ridotest::CupsStandIn;
using testsupport::LogCapture;
using testsupport::testLogger;

// The order of adding gives the indexes the tests use: alpha 0, Office 1, gamma 2. Office has a
// capital so that lookups in other letter case can be tried.
void threePrinters()
{
  CupsStandIn::use();
  CupsStandIn::addPrinter("alpha", "");
  CupsStandIn::addPrinter("Office", "");
  CupsStandIn::addPrinter("gamma", "");
}

TEST(CupsPrintTest, MarkDefaultIgnoresLetterCaseAndClearsTheOldDefault)
{
  EXPECT_IN_CHILD([] {
    threePrinters();
    // Set before the DestList is made, which has its destinations and their default as soon as it
    // is constructed.
    CupsStandIn::setDefault("gamma");
    LogCapture capture("CupsApi:test:100");
    cups::DestList dests;
    // Asserted because the checks below index the destinations directly.
    ASSERT_EQ(3, dests.count);
    EXPECT_STREQ("gamma", dests.defaultName());
    dests.markDefault("office");
    // One call does both steps and logs each with the destination's own spelling, "Office", not
    // the "office" that was asked for.
    EXPECT_EQ((std::vector<std::string>{"set Office as default", "unset gamma as default"}),
              testLogger().textsOf("CupsApi"));
    EXPECT_EQ(100, testLogger().lines[0].level);
    EXPECT_STREQ("Office", dests.defaultName());
    EXPECT_EQ(1, dests.dests[1].is_default);
    EXPECT_EQ(0, dests.dests[2].is_default);
    // The result points into the list's own array, so it is good only as long as the list is.
    EXPECT_EQ(&dests.dests[1], dests.find("OFFICE"));
    EXPECT_EQ(nullptr, dests.find("delta"));

    // A null name only clears.
    testLogger().lines.clear();
    dests.markDefault(nullptr);
    EXPECT_EQ(std::vector<std::string>{"unset Office as default"},
              testLogger().textsOf("CupsApi"));
    // With no default the first destination stands in.
    EXPECT_STREQ("alpha", dests.defaultName());
  });
}

TEST(CupsPrintTest, NoDestinationsMeansNoDefaultAndEverythingIsFreed)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    {
      cups::DestList dests;
      EXPECT_EQ(0, dests.count);
      EXPECT_EQ(nullptr, dests.defaultName());
      // Even an empty list counts as one live object while dests exists; its destructor at the end
      // of this block has to give it back.
      EXPECT_EQ(1, CupsStandIn::live("dests"));
    }
    EXPECT_EQ(0, CupsStandIn::live("dests"));
  });
}

TEST(CupsPrintTest, PrintPassesTheDestinationsOptionsFirst)
{
  EXPECT_IN_CHILD([] {
    threePrinters();
    CupsStandIn::addOption("Office", "media", "a4");
    CupsStandIn::addOption("Office", "sides", "two-sided-long-edge");
    cups::printPS("Office", "/tmp/doc.ps", "Report", false);
    cups::printPS("Office", "/tmp/doc.ps", "Report", true);
    EXPECT_EQ("print Office /tmp/doc.ps 'Report' media=a4 sides=two-sided-long-edge "
              "document-format=application/postscript\n"
              "print Office /tmp/doc.ps 'Report' media=a4 sides=two-sided-long-edge "
              "document-format=application/postscript fitplot=true\n",
              CupsStandIn::log());
    EXPECT_EQ(0, CupsStandIn::live("dests"));
    // The options sent with a job are counted separately from the destinations, and both must be
    // released after printing.
    EXPECT_EQ(0, CupsStandIn::live("options"));
  });
}

TEST(CupsPrintTest, PrintFailuresNameTheJobAndThePrinter)
{
  EXPECT_IN_CHILD([] {
    threePrinters();
    LogCapture capture("CupsApi:test:100");
    try {
      cups::printPS("delta", "/tmp/doc.ps", "Report", false);
      ADD_FAILURE() << "printed to an unknown printer";
    } catch (cups::PrintFailed& e) {
      EXPECT_STREQ("Failed to print 'Report' to unknown printer 'delta'", e.text);
      // The exception's type is an empty string here, not null, so it can be compared as text.
      EXPECT_STREQ("", e.type);
    }
    // The unknown printer is also logged, once and at level 0, apart from the exception's text.
    ASSERT_EQ(1u, testLogger().lines.size());
    EXPECT_EQ(0, testLogger().lines[0].level);
    EXPECT_EQ("printPS: unknown printer 'delta'", testLogger().lines[0].text);

    // Job number 0: the library's last error, through the fallback of
    // cupsLastErrorString.
    CupsStandIn::fail("print");
    try {
      cups::printPS("alpha", "/tmp/doc.ps", "Report", false);
      ADD_FAILURE() << "refused job not reported";
    } catch (cups::PrintFailed& e) {
      EXPECT_STREQ("Failed to print 'Report' to printer 'alpha': status-0x0404", e.text);
    }
    // Both calls ended by throwing, so this shows that the destinations and options are released
    // on that way out too.
    EXPECT_EQ(0, CupsStandIn::live("dests"));
    EXPECT_EQ(0, CupsStandIn::live("options"));
  });
}

TEST(CupsPrintTest, PpdFileIsDeletedWhenDoneAndOnFailure)
{
  EXPECT_IN_CHILD([] {
    threePrinters();
    // Declared outside the block so that the path can still be checked after the PpdFile that
    // owned the file is gone.
    std::string path;
    {
      cups::PpdFile ppd("alpha");
      path = ppd.path.get();
      EXPECT_EQ(0, access(path.c_str(), F_OK));
      // A4 in PostScript points. Both are whole numbers that a float holds exactly, so comparing
      // with == is fine.
      EXPECT_EQ(595.0f, ppd.pageWidth("A4"));
      EXPECT_EQ(842.0f, ppd.pageLength("A4"));
    }
    EXPECT_NE(0, access(path.c_str(), F_OK));

    CupsStandIn::fail("openppd");
    try {
      cups::PpdFile ppd("alpha");
      ADD_FAILURE() << "opened";
    } catch (cups::PrintFailed& e) {
      std::string text = e.text;
      // Position 0 means the text begins with this. Only the start of the path is compared, as the
      // rest of the file's name varies.
      EXPECT_EQ(0u, text.find("Failed to open PPD file '/tmp/standin-ppd-")) << text;
      EXPECT_NE(std::string::npos, text.find("' for printer 'alpha'")) << text;
      // The path is known only from the message, since the constructor threw. Dropping the prefix
      // leaves the path, the closing quote and the printer's name; the next line cuts at that
      // quote.
      path = text.substr(strlen("Failed to open PPD file '"));
      path = path.substr(0, path.find('\''));
      // The fetched copy does not stay behind.
      EXPECT_NE(0, access(path.c_str(), F_OK)) << path;
    }

    CupsStandIn::fail("getppd");
    try {
      cups::PpdFile ppd("alpha");
      ADD_FAILURE() << "fetched";
    } catch (cups::PrintFailed& e) {
      // When the fetch itself fails there is no file yet, so this message names the printer but no
      // path.
      EXPECT_STREQ("Failed to get PPD file for printer 'alpha'", e.text);
    }
  });
}

}  // namespace
