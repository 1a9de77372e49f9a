/*
 * Checks the conversions between a host with a port and its endpoint text: bracketing, formatting,
 * percent-escaping, parsing and the reverse steps. The expected values pin one rule in both
 * directions: after a single colon, a number below the range is an offset from the base port and a
 * larger one is the port itself, while two colons always introduce the port itself. Bad input must
 * throw plat::Exception with an exact type and text, so rewording a message breaks these tests.
 */
#include "lib1/io/Endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/StringParameter.h"

namespace {

// The messages are checked in English, whatever the environment says.
class EndpointTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    loc::Localize::localeParam().setFromString("en", 0);
    loc::Localize::instance().reload();
  }
};

// Gives a null String a visible text, since building a std::string from a null pointer is
// undefined. Tests that care about null against empty use isNull() instead.
std::string str(const plat::String& s)
{
  return s.get() ? s.get() : "<null>";
}

TEST_F(EndpointTest, BracketHost)
{
  EXPECT_EQ(str(io::bracketHost("::1")), "[::1]");
  EXPECT_EQ(str(io::bracketHost("[::1]")), "[::1]");
  EXPECT_EQ(str(io::bracketHost("host")), "host");
  EXPECT_EQ(str(io::bracketHost("")), "");
  EXPECT_TRUE(io::bracketHost(nullptr).isNull());
}

TEST_F(EndpointTest, FormatEndpoint)
{
  // With base 5900 and range 100, port 5999 is offset 99 and becomes "h:99", while 6000 is offset
  // 100, just outside, and needs two colons. The base port itself is left out. A range of 0 writes
  // the port after one colon, and base and range of -1 always write it after two.
  struct Case {
    const char* host;
    int port, basePort, range;
    const char* expected;
  } cases[] = {
      {"h", 5901, 5900, 100, "h:1"},
      {"h", 22, 5900, 100, "h::22"},
      {"h", 5900, 5900, 100, "h"},
      {"h", 5901, 5900, 0, "h:5901"},
      {"h", 5999, 5900, 100, "h:99"},
      {"h", 6000, 5900, 100, "h::6000"},
      {"::1", 5900, -1, -1, "[::1]::5900"},
      {"192.0.2.1", 5900, -1, -1, "192.0.2.1::5900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(str(io::formatEndpoint(c.host, c.port, c.basePort, c.range)), c.expected);
  }
}

TEST_F(EndpointTest, EscapeEndpoint)
{
  EXPECT_EQ(str(io::escapeEndpoint("a b/c:d%")), "a b%2Fc%3Ad%25");
  // Every byte of the safe set passes unchanged, and bytes above 0x7F too.
  const char* safe = "AZaz09&'()*+,-.!$;=_~ \xc3\xa9";
  EXPECT_EQ(str(io::escapeEndpoint(safe)), safe);
  // Escapes are written with upper-case hex digits, although unescapeEndpoint reads either case.
  EXPECT_EQ(str(io::escapeEndpoint("\x01\x7f\"#/:<>?@[\\]^`{|}")),
            "%01%7F%22%23%2F%3A%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D");
}

TEST_F(EndpointTest, UnescapeEndpoint)
{
  // The flag decides whether a plus sign is read as a space; %41 becomes "A" either way.
  EXPECT_EQ(str(io::unescapeEndpoint("a+b%41", true)), "a bA");
  EXPECT_EQ(str(io::unescapeEndpoint("a+b%41", false)), "a+bA");
  EXPECT_EQ(str(io::unescapeEndpoint("%2f%2F", false)), "//");
  // A decoded zero byte ends the text.
  EXPECT_EQ(str(io::unescapeEndpoint("ab%00cd", false)), "ab");
  // Escaping and unescaping give the text back.
  const char* text = "/tmp/.qel-1000/print:7 %x";
  // The String returned by escapeEndpoint lives until the end of the full expression, so the
  // pointer from get() is valid during the call. The flag is false because escaping leaves plus
  // signs as they are, and true would turn them into spaces.
  EXPECT_EQ(str(io::unescapeEndpoint(io::escapeEndpoint(text).get(), false)), text);

  // Covers an escape cut short after one digit or none, a wrong second or first digit, and a
  // percent sign where a digit belongs.
  for (const char* bad : {"%4", "%", "a%G1", "%1G", "%%"}) {
    SCOPED_TRACE(bad);
    try {
      io::unescapeEndpoint(bad, false);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.type, "EndpointInvalid");
      EXPECT_STREQ(e.text, "Invalid endpoint: incorrect % escape");
    }
  }
}

// One row of the parsing table. port is compared only when wantPort is set, and error only when
// host is null.
struct ParseCase {
  const char* text;
  bool wantPort;
  int basePort;
  const char* host;   // null: the parse fails
  int port;
  const char* error;  // the message of the failure
};

const char* const badPort = "Invalid endpoint: port not correctly specified";
const char* const bracket = "Invalid endpoint: unmatched \"[\" in host";
const char* const empty = "Invalid endpoint: empty host section";
const char* const general = "Invalid endpoint";

TEST_F(EndpointTest, ParseEndpoint)
{
  // With base 5900 and range 100, "host:99" gives 5900 + 99 = 5999, but "host:100" gives port 100.
  // A missing or empty port falls back to the base; with base -1 there is no such fallback, so
  // "host" fails if a port is wanted. If none is wanted, a port in the text is an error.
  const ParseCase cases[] = {
      {"host:1", true, 5900, "host", 5901, nullptr},
      {"host::1", true, 5900, "host", 1, nullptr},
      {"host:5901", true, 5900, "host", 5901, nullptr},
      {":2", true, 5900, "localhost", 5902, nullptr},
      {"", true, 5900, "localhost", 5900, nullptr},
      {"host", true, 5900, "host", 5900, nullptr},
      {"[::1]:3", true, 5900, "[::1]", 5903, nullptr},
      {"[::1]::22", true, 5900, "[::1]", 22, nullptr},
      {"[::1]", true, 5900, "[::1]", 5900, nullptr},
      {"host:0", true, 5900, "host", 5900, nullptr},
      {"host:", true, 5900, "host", 5900, nullptr},
      {"host::", true, 5900, "host", 5900, nullptr},
      {"host:99", true, 5900, "host", 5999, nullptr},
      {"host:100", true, 5900, "host", 100, nullptr},
      {"host::65535", true, 5900, "host", 65535, nullptr},
      {"host:7", true, -1, "host", 7, nullptr},
      {"host", false, -1, "host", 0, nullptr},
      {"[::1]", false, -1, "[::1]", 0, nullptr},
      {"[::1", true, 5900, nullptr, 0, bracket},
      {"[]:1", true, 5900, nullptr, 0, empty},
      {"host:x", true, 5900, nullptr, 0, badPort},
      {"host::0", true, 5900, nullptr, 0, badPort},
      {"host::65536", true, 5900, nullptr, 0, badPort},
      {"host:-1", true, 5900, nullptr, 0, badPort},
      {"host:1x", true, 5900, nullptr, 0, badPort},
      {"host", true, -1, nullptr, 0, badPort},
      {"host:1", false, 5900, nullptr, 0, badPort},
      {"ho[st", true, 5900, nullptr, 0, general},
      {"ho]st", false, 5900, nullptr, 0, general},
      {"[a[b]:1", true, 5900, nullptr, 0, general},
      {"[::1]x", true, 5900, nullptr, 0, general},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' base " + std::to_string(c.basePort));
    plat::String host("previous");
    // No row expects -2 from a wanted port, so a parse that succeeds without storing one is
    // noticed.
    int port = -2;
    try {
      const char* result = io::parseEndpoint(c.text, &host, c.wantPort ? &port : nullptr,
                                             c.basePort, 100);
      ASSERT_NE(c.host, nullptr) << "parsed as " << result;
      EXPECT_STREQ(result, c.host);
      // Compares addresses, not text: the result points into host's own buffer and is valid only
      // as long as host keeps it.
      EXPECT_EQ(result, host.get());
      EXPECT_EQ(port, c.wantPort ? c.port : -2);
    } catch (plat::Exception& e) {
      ASSERT_EQ(c.host, nullptr) << e.text;
      EXPECT_STREQ(e.type, "EndpointInvalid");
      EXPECT_STREQ(e.text, c.error);
      // The previous host is dropped even when parsing fails.
      EXPECT_TRUE(host.isNull());
    }
  }
}

// Looser than parseEndpoint about "[]", which gives an empty host here but an error there. Text
// after the closing bracket is reported as an unmatched bracket here, not with the general
// message.
TEST_F(EndpointTest, StripBrackets)
{
  EXPECT_EQ(str(io::stripBrackets("[::1]")), "::1");
  EXPECT_EQ(str(io::stripBrackets("host")), "host");
  EXPECT_EQ(str(io::stripBrackets("[]")), "");
  EXPECT_TRUE(io::stripBrackets(nullptr).isNull());
  for (const char* bad : {"[::1", "[", "[::1]x"}) {
    SCOPED_TRACE(bad);
    try {
      io::stripBrackets(bad);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.type, "EndpointInvalid");
      EXPECT_STREQ(e.text, bracket);
    }
  }
}

}  // namespace
