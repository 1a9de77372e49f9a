// The CUPS binding against the stand-in library (which has none of the three
// functions with fallbacks) and against no library at all. Each case runs in
// a child of its own, whose function table starts empty.

#include "rido/CupsAdmin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib1/plat/DynamicFn.h"
#include "lib1/plat/LogWriter.h"
#include "rido/CupsApi.h"
#include "tests/rido/support/CupsStandIn.h"
#include "tests/support/InChild.h"
#include "tests/support/RecordingLogger.h"

namespace {

using ridotest::CupsStandIn;
using testsupport::LogCapture;
using testsupport::testLogger;

// Writers stay listed for the life of the process: this one is static.
plat::LogWriter probeLog("CupsProbe");

// Takes over a string the binding allocated with new[], so a test can compare it in one expression
// without leaking it. A null pointer becomes "(null)", which keeps it apart from an empty string.
std::string owned(char* text)
{
  // The array form matters, as it frees with delete[]. The returned std::string is copied out
  // before hold is destroyed.
  std::unique_ptr<char[]> hold(text);
  return text ? std::string(text) : std::string("(null)");
}

// Every object the library handed out has been given back.
void expectNothingLeft()
{
  // Both counts must be back at 0 after failed requests as well as after successful ones, so the
  // tests call this at the end of either kind.
  EXPECT_EQ(0, CupsStandIn::live("connections"));
  EXPECT_EQ(0, CupsStandIn::live("messages"));
}

// Every row must end in the same exception, naming ippPort as the first function found missing.
// Three of the requests log what they are about to do before that, so their line must be there
// although nothing was done; the device URI request logs nothing.
TEST(CupsAdminTest, WithoutTheLibraryEveryRequestFailsAtThePortAfterItsLogLine)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::useNone();
    LogCapture capture("CupsApi:test:100");
    EXPECT_FALSE(cups::isCupsAvailable());

    const char* expected = "Function ippPort not found in cups[2] library";
    struct Case {
      const char* logged;
      // A plain function pointer is enough because the lambdas capture nothing; a row that needed
      // a local variable would not convert.
      void (*call)();
    } cases[] = {
        {nullptr, [] { delete[] cups::cupsGetDeviceUri("p"); }},
        {"Setting allowed users for 'p' to 'alice'", [] { cups::cupsSetAllowedUsers("p", "alice"); }},
        {"Removing printer p", [] { cups::cupsRemovePrinter("p"); }},
        {"Adding printer p", [] { cups::cupsAddPrinter("p", "i", "/f", "1000@7", "all", "h"); }},
    };
    for (const Case& c : cases) {
      // Cleared for each row, since the checks below take index 0 for the line of this row's
      // request.
      testLogger().lines.clear();
      try {
        c.call();
        // Reached only if the call returns. It records the failure and the row goes on to its log
        // checks.
        ADD_FAILURE() << "no failure";
      } catch (plat::DynamicFnLoadFailed& e) {
        EXPECT_STREQ(expected, e.text);
      }
      std::vector<std::string> logged = testLogger().textsOf("CupsApi");
      if (c.logged) {
        // Asserted, not expected, because the next two checks index the first entry. On failure it
        // leaves the lambda, so the remaining rows are not run.
        ASSERT_EQ(1u, logged.size());
        EXPECT_EQ(c.logged, logged[0]);
        EXPECT_EQ(30, testLogger().lines[0].level);
      } else {
        EXPECT_TRUE(logged.empty());
      }
    }
  });
}

TEST(CupsAdminTest, DeviceUriRequestUsesTheFallbacksOfOlderLibraries)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    CupsStandIn::addPrinter("lp1", "qel:/h/1000@7");
    EXPECT_TRUE(cups::isCupsAvailable());
    // Starts as true so that the false expected below proves that a successful request writes the
    // flag.
    bool notFound = true;
    EXPECT_EQ("qel:/h/1000@7", owned(cups::cupsGetDeviceUri("lp1", &notFound)));
    EXPECT_FALSE(notFound);
    // Without ippNewRequest the request carries the charset and language
    // first and request id 1; without httpAssembleURI the URI is put
    // together as text.
    EXPECT_EQ("connect /run/cups/cups.sock 631\n"
              "request 0x000b id 1 to /\n"
              "  operation charset attributes-charset = utf-8\n"
              "  operation language attributes-natural-language = de\n"
              "  operation uri printer-uri = ipp://localhost/printers/lp1\n"
              "  operation keyword requested-attributes = device-uri\n",
              CupsStandIn::log());
    // The request's connection and its messages must be released on the path that returns a URI
    // too.
    expectNothingLeft();
  });
}

TEST(CupsAdminTest, AssembledUriIsNotEscapedAndIsCutToTheBuffer)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    CupsStandIn::addPrinter("my printer", "qel:/h/1000@1");
    // The argument for the not-found flag is left out here, so the call must also work without it.
    EXPECT_EQ("qel:/h/1000@1", owned(cups::cupsGetDeviceUri("my printer")));
    EXPECT_NE(std::string::npos,
              CupsStandIn::log().find("printer-uri = ipp://localhost/printers/my printer\n"));

    char uri[64];
    // Although HTTP_URI_CODING_ALL is passed, the "%" comes out as it went in, and the user name
    // does not appear in the result.
    EXPECT_EQ(HTTP_URI_STATUS_OK, cups::httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp",
                                                        "user", "host", 631, "/a%b"));
    EXPECT_STREQ("ipp://host:631/a%b", uri);
    char small[12];
    cups::httpAssembleURI(HTTP_URI_CODING_ALL, small, sizeof(small), "ipp", nullptr, "localhost",
                          0, "/printers/x");
    EXPECT_STREQ("ipp://local", small);
  });
}

TEST(CupsAdminTest, AddPrinterSendsTheSharedPrinterAttributesInOrder)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    EXPECT_TRUE(cups::cupsAddPrinter("p1", "Office", CUPS_STANDIN, "1000@7", "alice", "h"));
    EXPECT_EQ("connect /run/cups/cups.sock 631\n"
              "request 0x4003 id 1 to /admin/ with " CUPS_STANDIN "\n"
              "  operation charset attributes-charset = utf-8\n"
              "  operation language attributes-natural-language = de\n"
              "  operation uri printer-uri = ipp://localhost/printers/p1\n"
              "  printer uri device-uri = qel:/h/1000@7\n"
              "  printer boolean printer-is-accepting-jobs = true\n"
              "  printer enum printer-state = 3\n"
              "  printer text printer-info = Office\n"
              "  printer name printer-error-policy = abort-job\n"
              "  printer name requesting-user-name-allowed = alice\n",
              CupsStandIn::log());
    EXPECT_STREQ("qel:/h/1000@7", CupsStandIn::printer("p1", "uri"));
    // A success must leave the last error at OK, as callers read the status from there after a
    // call.
    EXPECT_EQ(IPP_STATUS_OK, cups::cupsLastError());
    expectNothingLeft();
  });
}

TEST(CupsAdminTest, SetAllowedAndRemoveSendOnlyTheirOwnAttributes)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    CupsStandIn::addPrinter("p1", "qel:/h/1000@7");
    // This is the same operation, 0x4003, that adds a printer, but without a file and with the
    // user list as its only printer attribute, so the printer's other settings are not sent again.
    EXPECT_TRUE(cups::cupsSetAllowedUsers("p1", "alice,bob"));
    EXPECT_STREQ("alice,bob", CupsStandIn::printer("p1", "users"));
    EXPECT_TRUE(cups::cupsRemovePrinter("p1"));
    EXPECT_EQ(0, CupsStandIn::printerCount());
    // The log holds both requests, each with a connection of its own. It is compared before the
    // second removal below, whose request would otherwise be in it as well.
    EXPECT_EQ("connect /run/cups/cups.sock 631\n"
              "request 0x4003 id 1 to /admin/\n"
              "  operation charset attributes-charset = utf-8\n"
              "  operation language attributes-natural-language = de\n"
              "  operation uri printer-uri = ipp://localhost/printers/p1\n"
              "  printer name requesting-user-name-allowed = alice,bob\n"
              "connect /run/cups/cups.sock 631\n"
              "request 0x4004 id 1 to /admin/\n"
              "  operation charset attributes-charset = utf-8\n"
              "  operation language attributes-natural-language = de\n"
              "  operation uri printer-uri = ipp://localhost/printers/p1\n",
              CupsStandIn::log());
    // A refusal is a failure, whose status the caller reads.
    EXPECT_FALSE(cups::cupsRemovePrinter("p1"));
    EXPECT_EQ(IPP_STATUS_ERROR_NOT_FOUND, cups::cupsLastError());
    EXPECT_STREQ("status-0x0406", cups::cupsLastErrorString());
    expectNothingLeft();
  });
}

// All four rows return null, so the flag alone tells a caller whether the printer is really
// unknown. A lost connection or a missing response must not be taken for that.
TEST(CupsAdminTest, OnlyCupsOwnAnswerMakesAPrinterUnknown)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    CupsStandIn::addPrinter("bare", "");
    struct Case {
      const char* name;
      const char* failure;
      bool notFound;
    } cases[] = {
        {"missing", nullptr, true},
        // The printer exists but has no device URI.
        {"bare", nullptr, false},
        {"missing", "connect", false},
        {"missing", "request", false},
    };
    for (const Case& c : cases) {
      // Resetting comes before the failure is set, so that each row runs with its own failure
      // only; "bare" is then added again.
      CupsStandIn::reset();
      CupsStandIn::addPrinter("bare", "");
      if (c.failure)
        CupsStandIn::fail(c.failure);
      // Starts as the opposite of what the row expects, so a call that left the flag alone would
      // fail. For the "connect" row it goes in as true and must come out false.
      bool notFound = !c.notFound;
      EXPECT_EQ("(null)", owned(cups::cupsGetDeviceUri(c.name, &notFound))) << c.name;
      EXPECT_EQ(c.notFound, notFound) << c.name << " " << (c.failure ? c.failure : "");
      expectNothingLeft();
    }
  });
}

// Covers three points at which a request can stop: no connection, no response, and a PPD file that
// cannot be read. Each must give false without leaving a connection or message behind.
TEST(CupsAdminTest, RequestsFailWithoutConnectionOrResponse)
{
  EXPECT_IN_CHILD([] {
    CupsStandIn::use();
    CupsStandIn::fail("connect");
    EXPECT_FALSE(cups::cupsAddPrinter("p", "i", CUPS_STANDIN, "1000@7", "all", "h"));
    EXPECT_FALSE(cups::cupsRemovePrinter("p"));
    EXPECT_FALSE(cups::cupsSetAllowedUsers("p", "all"));
    // Nothing was sent without a connection.
    EXPECT_EQ(std::string::npos, CupsStandIn::log().find("request"));
    CupsStandIn::reset();
    CupsStandIn::fail("request");
    EXPECT_FALSE(cups::cupsAddPrinter("p", "i", CUPS_STANDIN, "1000@7", "all", "h"));
    EXPECT_FALSE(cups::cupsRemovePrinter("p"));
    EXPECT_FALSE(cups::cupsSetAllowedUsers("p", "all"));
    expectNothingLeft();
    // A PPD file that cannot be read makes no request either.
    CupsStandIn::reset();
    EXPECT_FALSE(cups::cupsAddPrinter("p", "i", "/nonexistent.ppd", "1000@7", "all", "h"));
    EXPECT_EQ(0, CupsStandIn::printerCount());
    expectNothingLeft();
  });
}

// Runs in the test process itself, as it makes no request to a CUPS library.
TEST(CupsAdminTest, PasswordCallbackAndNotFoundReport)
{
  EXPECT_STREQ("", cups::emptyPassword("Password for root on localhost? "));
  // The name must match that of probeLog, and level 100 is needed for the loader's text, which is
  // logged at 100. At 30 only the second line would be expected.
  LogCapture capture("CupsProbe:test:100");
  cups::reportCupsNotFound(&probeLog, "libcups.so.2: cannot open shared object file");
  ASSERT_EQ(2u, testLogger().lines.size());
  // The order is fixed: first the loader's detail at level 100, then the general notice at level
  // 30.
  EXPECT_EQ(100, testLogger().lines[0].level);
  EXPECT_EQ("libcups.so.2: cannot open shared object file", testLogger().lines[0].text);
  EXPECT_EQ(30, testLogger().lines[1].level);
  EXPECT_EQ("CUPS not found - print functionality will be disabled", testLogger().lines[1].text);
}

}  // namespace
