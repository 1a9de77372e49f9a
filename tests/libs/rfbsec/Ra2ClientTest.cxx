// The independent RA2 client (Python, pycryptodome, written from the wire
// description) against a server connection over a real TCP socket on the
// loopback: the check that our exchange, keys, hashes and EAX streams are
// what another implementation computes.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

namespace {

std::string sourceDir()
{
  const char* top = getenv("RIDO_SOURCE_DIR");
  return top ? top : ".";
}

struct Outcome {
  std::string client;
  int clientStatus = -1;
  // The server's lines after "port N".
  std::vector<std::string> server;
};

struct Conversation {
  const char* version;
  const char* offer;
  std::vector<std::string> clientArgs;
  std::string password = "wonderland";
  bool handover = false;
};

// A fixed client key, so that a large one costs no time to make.
std::string clientKey4096()
{
  return sourceDir() + "/tests/libs/rfbsec/client/keys/client-4096.pem";
}

const char* const refusal = "Either the username was not recognised, or the password was incorrect";

}  // namespace

// Each test has the server's key in the store's form in a directory of its
// own.
class Ra2ClientTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string key = testsupport::readFile(sourceDir() + "/fuzz/support/RA4FuzzKey.hex");
    ASSERT_NE(key, "<missing>") << "no server key under " << sourceDir()
                                << " (RIDO_SOURCE_DIR names the source tree)";
    ASSERT_FALSE(key.empty());
    testsupport::writeFile(keyFile, key, 0600);
    ASSERT_EQ(testsupport::readFile(keyFile), key);
  }

  Outcome converse(const Conversation& run);

  testsupport::TempDir dir;
  std::string keyFile = dir.file("server.key");
};

Outcome Ra2ClientTest::converse(const Conversation& run)
{
  Outcome result;
  std::string command = testsupport::shellWord(RA2_TEST_SERVER) + " " + keyFile + " " +
                        run.version + " " + run.offer + (run.handover ? " --handover" : "");
  FILE* server = popen(command.c_str(), "r");
  if (!server) {
    ADD_FAILURE() << "cannot start the server";
    return result;
  }
  char line[512];
  int port = 0;
  if (!fgets(line, sizeof(line), server) || sscanf(line, "port %d", &port) != 1) {
    ADD_FAILURE() << "the server did not start";
    pclose(server);
    return result;
  }

  std::vector<std::string> argv = {testsupport::debianPython,
                                   sourceDir() + "/tests/libs/rfbsec/client/ra2_client.py",
                                   "127.0.0.1", std::to_string(port),
                                   "--rfb-version", run.version};
  argv.insert(argv.end(), run.clientArgs.begin(), run.clientArgs.end());
  result.client = testsupport::runProgram(argv, run.password + "\n", &result.clientStatus);
  if (!result.client.empty() && result.client.back() == '\n')
    result.client.pop_back();

  while (fgets(line, sizeof(line), server)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n')
      l.pop_back();
    result.server.push_back(l);
  }
  int status = pclose(server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return result;
}

TEST_F(Ra2ClientTest, EachTypeAuthenticatesAndKeepsItsStreams)
{
  struct Case {
    const char* version;
    const char* type;
  } cases[] = {{"3.8", "RA2_128"},   {"3.8", "RA2r_128"}, {"3.8", "RA2ne_128"},
               {"3.8", "RA2_256"},   {"3.8", "RA2r_256"}, {"3.8", "RA2ne_256"},
               {"3.7", "RA2r_256"},  {"4.0", "RA2r_128"}, {"4.1", "RA2_256"},
               {"4.1", "RA2ne_128"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.type);
    Outcome o = converse({c.version, "RA2,RA2ne",
                          {"--type", c.type, "--user", "alice", "--init",
                           "--client-key-bits", "1024"}});
    EXPECT_EQ(o.client, "accepted: ServerInit 1024x768 direct");
    EXPECT_EQ(o.clientStatus, 0);
    EXPECT_EQ(o.server, (std::vector<std::string>{"authenticated alice", "client-init"}));
  }
}

TEST_F(Ra2ClientTest, RefusedLoginsEndWithTheFailedResult)
{
  // The "r" types renew the keys first: the client reads the result with
  // the renewed keys. RFB 3.7 sends no reason.
  struct Case {
    const char* version;
    const char* type;
    const char* user;
    const char* expected;
  } cases[] = {
      {"3.8", "RA2r_128", "alice", "refused: Either the username was not recognised, or the "
                                   "password was incorrect"},
      {"3.8", "RA2r_256", "mallory", "refused: Either the username was not recognised, or the "
                                     "password was incorrect"},
      {"4.1", "RA2ne_256", "bob", "refused: Either the username was not recognised, or the "
                                  "password was incorrect"},
      {"3.8", "RA2_128", "alice", "refused: Either the username was not recognised, or the "
                                  "password was incorrect"},
      {"3.7", "RA2_256", "alice", "refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.type);
    Conversation run{c.version, "RA2,RA2ne",
            {"--type", c.type, "--user", c.user, "--expect", "refused", "--client-key-bits",
             "1024"}};
    run.password = "not-the-password";
    Outcome o = converse(run);
    EXPECT_EQ(o.client, c.expected);
    EXPECT_EQ(o.clientStatus, 0);
    EXPECT_EQ(o.server, std::vector<std::string>{std::string("closed AuthFailure 13: ") + refusal});
  }
}

TEST_F(Ra2ClientTest, ExchangeFailuresCloseWithoutAResult)
{
  struct Case {
    std::vector<std::string> args;
    const char* server;
    const char* offer = "RA2_128,RA2r_128,RA2_256";
  } cases[] = {
      {{"--type", "RA2_256", "--bad-hash"},
       "closed ProtocolError 3: RFB protocol error: Session key mismatch"},
      // A nonce of the wrong length decrypts to random bytes, so the keys
      // differ and the client's hash message fails its tag.
      {{"--type", "RA2r_128", "--bad-nonce"}, "closed - 3: AES authentication failure"},
      {{"--type", "RA2_128", "--fake-key", "none"},
       "closed ProtocolError 3: RFB protocol error: illegal key length"},
      {{"--type", "RA2_128", "--fake-key", "512,504"},
       "closed ProtocolError 3: RFB protocol error: illegal key length"},
      {{"--type", "RA2_128", "--fake-key", "256"}, "closed Rsa 3: Unsupported RSA key length"},
      {{"--type", "RA2_128", "--fake-key", "8200"}, "closed Rsa 3: Unsupported RSA key length"},
      // A client that goes away in the middle of its key.
      {{"--type", "RA2_256", "--stop-in-key"}, "ended in the security phase"},
      // A record changed on its way, once the keys are confirmed: the
      // credentials, or the renewal bytes after them.
      {{"--type", "RA2_256", "--tamper", "1"}, "closed - 3: AES authentication failure"},
      {{"--type", "RA2r_128", "--tamper", "2"}, "closed - 3: AES authentication failure"},
      // Outside the offer.
      {{"--type", "RA2_256"},
       "closed ProtocolError 3: RFB protocol error: Requested security type 129 not offered",
       "RA2_128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--user", "alice", "--expect", "closed", "--client-key-bits", "1024"});
    Outcome o = converse({"3.8", c.offer, args});
    EXPECT_EQ(o.client.rfind("closed: ", 0), 0u) << o.client;
    EXPECT_EQ(o.clientStatus, 0);
    EXPECT_EQ(o.server, std::vector<std::string>{c.server});
  }
}

TEST_F(Ra2ClientTest, ClientKeyExponentIsOddAndAtMost32Bits)
{
  // An exponent that is long costs the server time for every operation
  // with the key; one that is even, 1 or 0 is no RSA key at all. Both are
  // refused before the server encrypts anything with them.
  struct Case {
    const char* exponent;
    bool accepted;
  } cases[] = {
      {"3", true},          {"65537", true},       {"4294967295", true},
      {"1", false},         {"2", false},          {"65536", false},
      {"4294967297", false},  // 33 bits
  };
  const std::string illegal = "closed ProtocolError 3: RFB protocol error: illegal key length";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exponent);
    Outcome o = converse({"3.8", "RA2",
                          {"--type", "RA2_128", "--user", "alice", "--client-key-bits", "1024",
                           "--client-key-exponent", c.exponent, "--expect",
                           c.accepted ? "accepted" : "closed"}});
    EXPECT_EQ(o.clientStatus, 0) << o.client;
    if (c.accepted) {
      EXPECT_EQ(o.client, "accepted");
      EXPECT_EQ(o.server, std::vector<std::string>{"authenticated alice"});
    } else {
      EXPECT_EQ(o.client.rfind("closed: ", 0), 0u) << o.client;
      EXPECT_EQ(o.server, std::vector<std::string>{illegal});
    }
  }
}

TEST_F(Ra2ClientTest, OffersByVersionAndALargeClientKey)
{
  // The offer lists the configured types in registry order for every
  // version from 3.7 on; a 4096-bit client key is accepted.
  ASSERT_TRUE(testsupport::exists(clientKey4096()));
  Outcome o = converse({"3.7", "RA2_256,RA2ne_128", {"--type", "RA2r_128", "--expect",
                                                     "not-offered"}});
  EXPECT_EQ(o.client, "not-offered: 129 6");
  o = converse({"4.1", "RA2r", {"--type", "RA2_128", "--expect", "not-offered"}});
  EXPECT_EQ(o.client, "not-offered: 13 133");

  Conversation run{"4.1", "RA2r_256", {"--type", "RA2r_256", "--user", "bob", "--password-env",
                              "RA2_TEST_SECRET", "--client-key", clientKey4096()}};
  setenv("RA2_TEST_SECRET", "builder", 1);
  run.password = "wrong on standard input";
  o = converse(run);
  unsetenv("RA2_TEST_SECRET");
  EXPECT_EQ(o.client, "accepted");
  EXPECT_EQ(o.server, (std::vector<std::string>{"authenticated bob"}));
}

TEST_F(Ra2ClientTest, AnotherProcessContinuesBothStreams)
{
  // The server process writes its state out once authenticated; a new
  // process rebuilds the connection from it, decrypts the client's
  // ClientInit and encrypts ServerInit. For an "ne" type nothing encrypted
  // is left to carry.
  struct Case {
    const char* version;
    const char* type;
  } cases[] = {{"3.8", "RA2_256"}, {"4.1", "RA2r_128"}, {"3.8", "RA2r_256"}, {"4.1", "RA2ne_128"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.type);
    Conversation run{c.version, "RA2,RA2ne", {"--type", c.type, "--user", "alice", "--init",
                                     "--client-key-bits", "1024"}};
    run.handover = true;
    Outcome o = converse(run);
    EXPECT_EQ(o.client, "accepted: ServerInit 1024x768 rebuilt");
    EXPECT_EQ(o.server,
              (std::vector<std::string>{"authenticated alice", "rebuilt", "client-init"}));
  }
}
