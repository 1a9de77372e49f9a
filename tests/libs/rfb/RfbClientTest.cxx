// An independent RFB client, written in Python from the public protocol
// description, against a server connection over a real TCP socket on the
// loopback: the check that the server speaks what existing clients speak.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/FdInStream.h"
#include "lib1/rdr/FdOutStream.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/RunProgram.h"

typedef std::vector<std::string> Events;

namespace {

// What both ends saw. A clientStatus of -1 means that the client was not started or did not exit
// normally; an empty serverError means that the server side ended without an error.
struct Conversation {
  std::string clientOutput;
  int clientStatus = -1;
  Events events;
  std::string serverError;
};

// Runs the client against a server connection that offers version and the
// given security types, until the client goes away.
Conversation converse(const char* version, const char* scenario, rfb::U16List types,
                      bool allowNone = true)
{
  Conversation result;
  // Listening before the client starts, since its port goes on the command line and the client may
  // connect at once.
  testsupport::LoopbackListener listener;
  const char* top = getenv("RIDO_SOURCE_DIR");
  // The path is quoted for the shell because the source directory may contain spaces. Standard
  // error is merged into the output, so a Python traceback shows up in the failed comparison.
  std::string command = std::string("/usr/bin/python3 ") +
                        testsupport::shellWord(std::string(top ? top : ".") +
                                               "/tests/libs/rfb/client/rfb_client.py") +
                        " " + std::to_string(listener.port) + " " + version + " " + scenario +
                        " 1024 768 rido-test 2>&1";
  FILE* client = popen(command.c_str(), "r");
  if (!client) {
    ADD_FAILURE() << "popen: " << strerror(errno);
    return result;
  }

  int fd = listener.accept(testsupport::childSeconds);
  EXPECT_GE(fd, 0) << "the client did not connect";
  if (fd >= 0) {
    plat::TimerManager timers(plat::TimerManager::threadInstanceIfAny() != nullptr);
    testsupport::RecordingCallback cb;
    cb.secTypes.types = types;
    cb.secTypes.allowNone = allowNone;
    // The version is a setting shared by all connections, so it is set just for the construction
    // of this one and then cleared. Otherwise it would carry over into later conversations.
    rfb::SConnection::protocolVersion().setFromString(version, 0);
    testsupport::TestConnection conn(&cb);
    rfb::SConnection::protocolVersion().setFromString("", 0);
    // The same size and name as on the client's command line; change both together.
    conn.width = 1024;
    conn.height = 768;
    conn.name = "rido-test";
    rdr::FdInStream in(fd, -1, -1, false, true);
    rdr::FdOutStream out(fd, testsupport::childSeconds * 1000);
    conn.is = &in;
    conn.os = &out;
    result.serverError = testsupport::serveUntilClosed(conn, cb, fd, testsupport::childSeconds);
    result.events = cb.events;
    // Closed before the output is read to its end: a client still waiting for the server would
    // otherwise keep the loop below blocked.
    close(fd);
  }

  char buf[512];
  // Reads until the client closes its output, and pclose() then collects the exit status. Waiting
  // first could hang on a client blocked by a full pipe.
  while (fgets(buf, sizeof(buf), client))
    result.clientOutput += buf;
  int status = pclose(client);
  result.clientStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

TEST(RfbClientTest, CompleteConversations)
{
  for (const char* version : {"3.3", "3.7", "3.8", "4.1"}) {
    SCOPED_TRACE(version);
    bool v4 = version[0] == '4';
    Conversation c = converse(version, "normal", {1});
    EXPECT_EQ(c.clientOutput, "OK\n");
    EXPECT_EQ(c.clientStatus, 0);
    EXPECT_EQ(c.serverError, "");
    Events expected = {"versionNegotiated", "queryConnection", "authSuccess", "clientInit 1",
                       "pixelFormat depth 24 (32 bpp) little-endian rgb888",
                       "cursorSupportChanged", "encodings 16 5 0 -223 -239",
                       "updateRequest 10,20-310,220 1 0",
                       "key 0xff0d 1", "pointer 640,480 4 0", "cutText caf\xc3\xa9"};
    // The event is expected for 4.1 alone, since Sync does not exist in the 3.x protocols.
    if (v4)
      expected.push_back("sync 0x1234 0");
    EXPECT_EQ(c.events, expected);
  }
}

TEST(RfbClientTest, RefusalsOnTheWire)
{
  const char* noTypes = "Qel Server has no security types configured.  Please check Qel "
                        "Server configuration and try again.\n";
  // Two kinds of refusal. In "refused" no security type can be offered, because none is configured
  // or because 13 is unusable in 3.3. In "denied" type 1 is offered, but allowNone is false and
  // access is then rejected.
  struct Case {
    const char* version;
    const char* scenario;
    rfb::U16List types;
    bool allowNone;
    std::string reason;
  } cases[] = {
      // 3.3 can only use None or QelAuth.
      {"3.3", "refused", {13}, true,
       "No configured security type is supported by 3.3 Qel Viewer\n"},
      {"3.7", "refused", {}, true, noTypes},
      {"3.8", "refused", {}, true, noTypes},
      {"4.1", "refused", {}, true, noTypes},
      {"3.8", "denied", {1}, false, "Access is denied\n"},
      {"4.1", "denied", {1}, false, "Access is denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.scenario);
    Conversation conv = converse(c.version, c.scenario, c.types, c.allowNone);
    // The client prints the reason it received and exits with 0 because the refusal was expected.
    // The server side must report an error all the same.
    EXPECT_EQ(conv.clientOutput, c.reason);
    EXPECT_EQ(conv.clientStatus, 0);
    EXPECT_NE(conv.serverError, "");
  }
}
