// The stand-in core's RFB front, against a coprocess end that the test
// plays itself: a client on the loopback talks to the built stand-in; the
// "SecIpc" request and every relayed byte must reach the coprocess as the
// wire says, and what the coprocess answers must reach the client. A
// hand-back without a security type rebuilds the connection on its plain
// streams, which shows the core's own part (SecurityResult, ServerInit, the
// raw rectangle) byte for byte; the encrypted hand-backs are run against the
// real coprocess by the launcher's system test.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rido/support/FakeCoprocess.h"
#include "tests/rido/support/LoopbackClient.h"
#include "tests/support/Deadline.h"

namespace {

using ridotest::Bytes;
using ridotest::FakeCoprocess;
using ridotest::str32;
using ridotest::str8;
using ridotest::operator+;

using ridotest::text;
using ridotest::u16;
using ridotest::u32;
typedef ridotest::LoopbackClient Client;

const char* const replyName = "SecIpcReply1";
// The default offer: SSOr, SSOne, RA2r, RA2ne; methods single sign-on,
// then user name and password.
const std::vector<int> offeredTypes = {14, 134, 12, 132, 13, 133, 6, 130};

// Waits until the peer has taken in everything that the client sent, so
// that a poll of the peer's socket sees it all.
void takenIn(Client& client)
{
  EXPECT_TRUE(testsupport::waitUntil(
      [&client] {
        int unacknowledged = -1;
        return ioctl(client.fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
      },
      1))
      << "the peer never took in all that the client sent";
}

// Requests for the whole 64x48 desktop, count of them; each is answered
// with an update of fullUpdateBytes.
Bytes fullUpdateRequests(int count)
{
  Bytes request = Bytes{3, 0} + u16(0) + u16(0) + u16(64) + u16(48);
  Bytes all;
  for (int i = 0; i < count; i++)
    all = all + request;
  return all;
}
const size_t fullUpdateBytes = 16 + 64 * 48 * 4;

class StandinCoreRfbTest : public testing::Test {
protected:
  void start(std::vector<std::string> args = {"-rfbport", "0"}, int linkSendBuffer = 0)
  {
    standin.reset(new ridotest::StandinUnderTest(args, linkSendBuffer));
    coprocess = standin->coprocess.get();
    coprocess->serveName(replyName);
    std::string line = standin->run->waitForLine("rfb: listening on ");
    port = ridotest::listeningPort(line);
    ASSERT_NE(0, port) << line;
  }

  // Connects, and exchanges versions: the stand-in offers 5.0, since it
  // offers the RA4 cipher suites.
  std::unique_ptr<Client> connectAs(const char* version)
  {
    std::unique_ptr<Client> client(new Client(port));
    EXPECT_TRUE(client->connected);
    EXPECT_EQ(text("RFB 005.000\n"), client->read(12));
    client->send(text(version));
    return client;
  }

  // The "SecIpc" request that a client of version 3.8 makes.
  static Bytes secIpc38()
  {
    Bytes types = u16(static_cast<unsigned>(offeredTypes.size()));
    for (int t : offeredTypes)
      types = types + u16(static_cast<unsigned>(t));
    Bytes methods = u16(2) + u16(4) + u16(1);
    return str8(replyName) +
           // Copy-rect, cursor, desktop size; versions in use, read, sent.
           Bytes{0, 0, 1, 3, 8, 3, 8, 5, 0} + u32(64) + u32(48) + str8("Rido stand-in") +
           // No encodings or extensions yet; 32-bit true colour, 8 bits a
           // channel, red at 16; no extension negotiation.
           u16(0) + u16(0) + Bytes{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0} +
           Bytes{0} +
           // No connection flags, then the five lists.
           Bytes{0} + types + types + u16(3) + u16(0x0303) + u16(0x0202) + u16(0x0204) +
           methods + methods;
  }

  // A 3.8 client up to the coprocess's offer of RA2r_128.
  std::unique_ptr<Client> upToTheOffer()
  {
    std::unique_ptr<Client> client = connectAs("RFB 003.008\n");
    offer(*client);
    return client;
  }

  // The coprocess's part of the above, once the client has sent its
  // version.
  void offer(Client& client)
  {
    // No answer of its own; the empty relay that follows fetches the offer.
    EXPECT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
    EXPECT_EQ("SecIpc", coprocess->name);
    EXPECT_EQ(secIpc38(), coprocess->body);
    EXPECT_TRUE(coprocess->serve(replyName, {0, 1, 13}));
    EXPECT_EQ(replyName, coprocess->name);
    EXPECT_EQ(Bytes{0}, coprocess->body);
    EXPECT_EQ((Bytes{1, 13}), client.read(2));
  }

  // A client handed back with its streams left plain (a state without a
  // security type), after `last` bytes from the coprocess: up to the
  // SecurityResult that the core sends itself.
  std::unique_ptr<Client> handedBack(const Bytes& last)
  {
    std::unique_ptr<Client> client = upToTheOffer();
    client->send({13});
    EXPECT_TRUE(coprocess->serve(
        {{replyName, Bytes{1} + last}, {replyName, Bytes{2} + str8("alice") + Bytes{0}}}));
    EXPECT_EQ(last, client->read(last.size()));
    EXPECT_EQ(u32(0), client->read(4));
    EXPECT_NE(std::string::npos, nextLine().find(": authenticated alice"));
    return client;
  }

  // A handed-back client past its ClientInit and the ServerInit.
  std::unique_ptr<Client> initialised()
  {
    std::unique_ptr<Client> client = handedBack({});
    client->send({1});
    EXPECT_EQ(24u + 13, client->read(24 + 13).size());
    return client;
  }

  // The core serves others meanwhile: the next client is taken, and its
  // end (a wrong version) is the core's next line.
  void anotherIsServed()
  {
    std::unique_ptr<Client> other = connectAs("XYZ 003.008\n");
    EXPECT_TRUE(other->closedByServer());
    std::string line = nextLine();
    EXPECT_NE(std::string::npos, line.find(": closed: RFB protocol error: reading version failed"))
        << line;
  }

  std::string nextLine() { return standin->run->waitForLine("rfb: "); }

  std::unique_ptr<ridotest::StandinUnderTest> standin;
  FakeCoprocess* coprocess = nullptr;
  int port = 0;
};

TEST_F(StandinCoreRfbTest, RelaysUntilTheCoprocessClosesTheConnection)
{
  start();
  std::unique_ptr<Client> client = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  std::string peer = "rfb: 127.0.0.1::";

  // Bytes that came in two pieces go on as they came.
  client->send({13});
  ASSERT_TRUE(coprocess->serve(replyName, {0}));
  EXPECT_EQ((Bytes{0, 13}), coprocess->body);
  client->send({1, 2, 3});
  Bytes failure = u32(1) + str32("Authentication failed");
  ASSERT_TRUE(coprocess->serve({{replyName, Bytes{1} + failure},
                                {replyName, Bytes{3} + str8("Authentication failed") +
                                                str8("AuthFailure") + Bytes{13}}}));
  EXPECT_EQ((Bytes{0, 1, 2, 3}), coprocess->body);
  EXPECT_EQ(failure, client->read(failure.size()));
  EXPECT_TRUE(client->closedByServer());
  std::string line = nextLine();
  EXPECT_EQ(0u, line.find(peer)) << line;
  EXPECT_NE(std::string::npos, line.find(": closed: Authentication failed")) << line;

  // The next client gets the next reply name; the link stays as it was.
  coprocess->serveName("SecIpcReply2");
  std::unique_ptr<Client> next = connectAs("RFB 003.008\n");
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("SecIpc", coprocess->name);
  EXPECT_EQ(str8("SecIpcReply2"), Bytes(coprocess->body.begin(), coprocess->body.begin() + 13));
  ASSERT_TRUE(coprocess->serve("SecIpcReply2", {0}));
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
}

TEST_F(StandinCoreRfbTest, APhaseThatTheCoprocessClosedIsToldWithTheClientsNextBytes)
{
  start();
  std::unique_ptr<Client> parked = upToTheOffer();
  ASSERT_FALSE(HasFailure());

  // The coprocess has closed the silent phase meanwhile, unasked and so
  // untold: the client's next bytes bring the close, with nothing for the
  // client. The close is slow to come (a coprocess busy elsewhere), and
  // then comes in two pieces: the finished answer, and only later the
  // outcome behind it. The core waits for neither.
  parked->send({13});
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ(replyName, coprocess->name);
  EXPECT_EQ((Bytes{0, 13}), coprocess->body);

  // Another client is taken in and relayed meanwhile, up to its offer.
  coprocess->serveName("SecIpcReply2");
  std::unique_ptr<Client> busy = connectAs("RFB 003.008\n");
  ASSERT_FALSE(HasFailure()) << "the core waited for the close";
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("SecIpc", coprocess->name);
  coprocess->sendUnasked({{replyName, Bytes{1}}});
  ASSERT_TRUE(coprocess->serve("SecIpcReply2", {0, 1, 13}));
  EXPECT_EQ("SecIpcReply2", coprocess->name);
  EXPECT_EQ((Bytes{1, 13}), busy->read(2));
  busy->send({13});
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("SecIpcReply2", coprocess->name);
  EXPECT_EQ((Bytes{0, 13}), coprocess->body);

  // The outcome ends the parked client, and its reply name: the other
  // phase goes on.
  coprocess->sendUnasked({{replyName, Bytes{3} + str8("Security phase timed out") +
                                          str8("ConnFailed") + Bytes{13}}});
  EXPECT_TRUE(parked->closedByServer());
  std::string line = nextLine();
  EXPECT_NE(std::string::npos, line.find(": closed: Security phase timed out")) << line;
  coprocess->sendUnasked({{"SecIpcReply2", Bytes{0, 0xbb}}});
  EXPECT_EQ(Bytes{0xbb}, busy->read(1));
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  // The end of the input aborts the phase still under way, and nothing
  // else was sent.
  EXPECT_EQ("SecIpcReply2", coprocess->rest());
  EXPECT_EQ(Bytes{1}, coprocess->body);
  EXPECT_EQ("end", coprocess->rest());
}

TEST_F(StandinCoreRfbTest, AnAnswerThatTheCoprocessHoldsBackHoldsUpOnlyItsClient)
{
  start();
  std::unique_ptr<Client> held = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  held->send({13});
  // The coprocess takes the bytes and keeps their answer back.
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ((Bytes{0, 13}), coprocess->body);
  held->send({1, 2});

  // Another client is accepted and relayed meanwhile, to its hand-back.
  coprocess->serveName("SecIpcReply2");
  std::unique_ptr<Client> other = connectAs("RFB 003.008\n");
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("SecIpc", coprocess->name);
  ASSERT_TRUE(coprocess->serve("SecIpcReply2", {0, 1, 13}));
  EXPECT_EQ("SecIpcReply2", coprocess->name);
  EXPECT_EQ((Bytes{1, 13}), other->read(2));
  other->send({13});
  ASSERT_TRUE(coprocess->serve(
      {{"SecIpcReply2", Bytes{1}}, {"SecIpcReply2", Bytes{2} + str8("bob") + Bytes{0}}}));
  EXPECT_EQ(u32(0), other->read(4));
  EXPECT_NE(std::string::npos, nextLine().find(": authenticated bob"));

  // The held answer comes while the core waits for the reply to a request
  // of its own: the request is answered, and so is the client, with
  // nothing else to wake the core.
  standin->run->write("generateprivatekey\n");
  ASSERT_TRUE(coprocess->serve(
      {{replyName, Bytes{0, 0xcc}}, {"GeneratePrivateKeyReply", Bytes{0}}}));
  EXPECT_EQ("GeneratePrivateKey", coprocess->name);
  EXPECT_EQ("generateprivatekey: existing key", standin->run->waitForLine("generateprivatekey:"));
  EXPECT_EQ(Bytes{0xcc}, held->read(1));
  // What the client sent meanwhile goes on now.
  ASSERT_TRUE(coprocess->serve({{replyName, Bytes{1}},
                                {replyName, Bytes{3} + str8("Authentication failed") +
                                                str8("AuthFailure") + Bytes{13}}}));
  EXPECT_EQ(replyName, coprocess->name);
  EXPECT_EQ((Bytes{0, 1, 2}), coprocess->body);
  EXPECT_TRUE(held->closedByServer());
  EXPECT_NE(std::string::npos, nextLine().find(": closed: Authentication failed"));
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ("end", coprocess->rest());
}

TEST_F(StandinCoreRfbTest, ALinkThatFailsEndsTheClientsThatHaveYetToFinishTheirSecurityPhase)
{
  start();
  std::unique_ptr<Client> waiting = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  waiting->send({13});
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  // Still exchanging versions: offered one, and has not answered yet.
  std::unique_ptr<Client> unanswered(new Client(port));
  EXPECT_EQ(text("RFB 005.000\n"), unanswered->read(12));
  standin->coprocess.reset();
  for (Client* client : {waiting.get(), unanswered.get()}) {
    EXPECT_TRUE(client->closedByServer());
    std::string line = nextLine();
    EXPECT_NE(std::string::npos, line.find(": closed: SecIpc: the link to the coprocess has gone"))
        << line;
  }
  // A client that comes later is refused at once.
  std::unique_ptr<Client> late = connectAs("RFB 003.008\n");
  EXPECT_TRUE(late->closedByServer());
  std::string line = nextLine();
  EXPECT_NE(std::string::npos, line.find(": closed: no coprocess link")) << line;
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
}

TEST_F(StandinCoreRfbTest, AConnectionResetBeforeItIsTakenIsPassedOver)
{
  start();
  // While the core waits for the reply to a request of its own, a
  // connection comes and its peer resets it: the core takes it up only
  // when it has gone.
  standin->run->write("generateprivatekey\n");
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("GeneratePrivateKey", coprocess->name);
  {
    Client reset(port);
    ASSERT_TRUE(reset.connected);
    struct linger now = {1, 0};
    ASSERT_EQ(0, setsockopt(reset.fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now)));
  }
  coprocess->sendUnasked({{"GeneratePrivateKeyReply", Bytes{0}}});
  EXPECT_EQ("generateprivatekey: existing key", standin->run->waitForLine("generateprivatekey:"));

  // It left no line, and took no reply name: the next client is the first.
  std::unique_ptr<Client> next = connectAs("RFB 003.008\n");
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ("SecIpc", coprocess->name);
  EXPECT_EQ(secIpc38(), coprocess->body);
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ(std::string::npos, standin->run->stdoutText.find("rfb: 127.0.0.1::"))
      << standin->run->stdoutText;
}

TEST_F(StandinCoreRfbTest, AClientThatGoesHalfWayAbortsTheExchange)
{
  start();
  std::unique_ptr<Client> client = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  client->closeNow();
  // The abort byte alone, and nothing is answered.
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ(replyName, coprocess->name);
  EXPECT_EQ(Bytes{1}, coprocess->body);
  std::string line = nextLine();
  EXPECT_NE(std::string::npos, line.find(": closed: End of stream")) << line;
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ("end", coprocess->rest());
}

TEST_F(StandinCoreRfbTest, TheEndOfTheInputAbortsAnExchangeUnderWay)
{
  start();
  std::unique_ptr<Client> client = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  standin->run->closeInput();
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  EXPECT_EQ(replyName, coprocess->name);
  EXPECT_EQ(Bytes{1}, coprocess->body);
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ("end", coprocess->rest());
  EXPECT_TRUE(client->closedByServer());
}

TEST_F(StandinCoreRfbTest, VersionsThatNoHandlerTakesNeverReachTheCoprocess)
{
  start();
  struct Case {
    const char* version;
    const char* reason;
  } cases[] = {
      {"XYZ 003.008\n", "RFB protocol error: reading version failed: not an RFB client?"},
      {"RFB 006.000\n", "RFB protocol error: bad major version 6 requested"},
      {"RFB 004.002\n", "RFB protocol error: bad protocol version"},
      {"RFB 002.000\n", "RFB protocol error: bad protocol version 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::unique_ptr<Client> client = connectAs(c.version);
    EXPECT_TRUE(client->closedByServer());
    std::string line = nextLine();
    EXPECT_NE(std::string::npos, line.find(std::string(": closed: ") + c.reason)) << line;
  }
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ("end", coprocess->rest()) << "a refused client reached the coprocess";
}

TEST_F(StandinCoreRfbTest, TheHandedBackConnectionServesTheDesktop)
{
  start();
  // The phase ends: the last bytes for the client, then the user and a
  // state without a security type, which leaves the streams plain; the
  // SecurityResult comes from the core itself.
  std::unique_ptr<Client> client = handedBack({0xaa});
  ASSERT_FALSE(HasFailure());

  client->send({1});  // ClientInit, shared
  Bytes serverInit = u16(64) + u16(48) +
                     Bytes{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0} +
                     str32("Rido stand-in");
  EXPECT_EQ(serverInit, client->read(serverInit.size()));

  // A full request: one raw rectangle of the whole desktop, little-endian
  // pixels with red at 16: red grows to the right, green downwards.
  client->send(Bytes{3, 0} + u16(0) + u16(0) + u16(64) + u16(48));
  Bytes header = Bytes{0, 0} + u16(1) + u16(0) + u16(0) + u16(64) + u16(48) + u32(0);
  EXPECT_EQ(header, client->read(header.size()));
  Bytes pixels = client->read(64 * 48 * 4);
  ASSERT_EQ(64u * 48 * 4, pixels.size());
  EXPECT_EQ((Bytes{128, 0, 0, 0}), Bytes(pixels.begin(), pixels.begin() + 4));
  EXPECT_EQ((Bytes{128, 0, 255, 0}), Bytes(pixels.begin() + 63 * 4, pixels.begin() + 64 * 4));
  EXPECT_EQ((Bytes{128, 255, 255, 0}), Bytes(pixels.end() - 4, pixels.end()));

  // An incremental request waits (nothing changes); a full one after a
  // SetPixelFormat to big-endian pixels comes in that format, clipped to
  // the desktop.
  client->send(Bytes{3, 1} + u16(0) + u16(0) + u16(64) + u16(48));
  client->send(Bytes{0, 0, 0, 0, 32, 24, 1, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
  client->send(Bytes{3, 0} + u16(63) + u16(47) + u16(10) + u16(10));
  header = Bytes{0, 0} + u16(1) + u16(63) + u16(47) + u16(1) + u16(1) + u32(0);
  EXPECT_EQ(header + Bytes({0, 255, 255, 128}), client->read(header.size() + 4));

  // A broken message closes the connection; its line was the user's.
  client->send({99});
  EXPECT_TRUE(client->closedByServer());
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  EXPECT_EQ(std::string::npos, standin->run->stdoutText.find(": closed:"));
  EXPECT_EQ("end", coprocess->rest());
}

TEST_F(StandinCoreRfbTest, AClientThatSendsWithoutReadingHoldsUpOnlyItself)
{
  start();
  std::unique_ptr<Client> client = initialised();
  ASSERT_FALSE(HasFailure());

  // Full requests whose updates are far more than the sockets between the
  // two hold, and the client reads none of them yet.
  const int requests = 4000;
  ASSERT_TRUE(client->send(fullUpdateRequests(requests)));

  // Long before the first would be given up.
  anotherIsServed();

  // The first reads at last, and gets every update.
  Bytes header = Bytes{0, 0} + u16(1) + u16(0) + u16(0) + u16(64) + u16(48) + u32(0);
  for (int i = 0; i < requests; i++) {
    ASSERT_EQ(header, client->read(header.size())) << "update " << i;
    ASSERT_EQ(64u * 48 * 4, client->read(64 * 48 * 4).size()) << "update " << i;
  }
  client.reset();
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
}

TEST_F(StandinCoreRfbTest, WhileRootReadsNothingTheCoreStopsTakingClientBytesForItAtItsBound)
{
  // Each client sends root a chunk that nearly fills the core's queue for
  // root alone, so that a read that took more than fits would pass the
  // bound by most of a chunk.
  const int clients = 16;
  const size_t chunk = 60000;
  const size_t queueBound = 65536;
  struct Case {
    const char* what;
    // Every client has its answer and its chunk waiting when the core next
    // passes over them, in one pass; else the chunks come one by one.
    bool onePass;
  } cases[] = {{"chunks that come one by one", false},
               {"answers and chunks of every client in one pass", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The core's end of the link holds little, so that what the core takes
    // from its clients is nearly all in its own queue for root.
    start({"-rfbport", "0"}, 4096);
    ASSERT_GT(standin->linkSendBuffer, 0);
    std::vector<std::unique_ptr<Client>> flood;
    std::vector<std::string> names;
    for (int i = 0; i < clients; i++) {
      names.push_back("SecIpcReply" + std::to_string(i + 1));
      if (names.back() != replyName)
        coprocess->serveName(names.back());
      flood.push_back(connectAs("RFB 003.008\n"));
      ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
      ASSERT_EQ("SecIpc", coprocess->name);
      ASSERT_TRUE(coprocess->serve(names.back().c_str(), {0, 1, 13}));
      ASSERT_EQ(names.back(), coprocess->name);
      ASSERT_EQ((Bytes{1, 13}), flood.back()->read(2));
    }

    // What each client has relayed before its chunk: in one pass, a byte
    // that root has read and not answered yet, and the core waits for the
    // reply to a request of its own while the chunks come.
    const Bytes before = c.onePass ? Bytes{'s'} : Bytes{};
    if (c.onePass) {
      for (int i = 0; i < clients; i++) {
        ASSERT_TRUE(flood[i]->send(before));
        ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
        ASSERT_EQ(names[i], coprocess->name);
      }
      standin->run->write("generateprivatekey\n");
      ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
      ASSERT_EQ("GeneratePrivateKey", coprocess->name);
    }
    const Bytes data(chunk, 'a');
    for (std::unique_ptr<Client>& client : flood) {
      ASSERT_TRUE(client->send(data));
      takenIn(*client);
    }
    if (c.onePass) {
      std::vector<FakeCoprocess::Reply> answers;
      for (const std::string& name : names)
        answers.push_back({name, Bytes{0}});
      answers.push_back({"GeneratePrivateKeyReply", Bytes{0}});
      coprocess->sendUnasked(answers);
      ASSERT_NE("", standin->run->waitForLine("generateprivatekey: "));
    }
    // Root reads nothing. A request of the core's own, once all have come,
    // shows that the core has passed over every client since.
    standin->run->write("x\n");
    ASSERT_NE("", standin->run->waitForLine("x: "));

    // The clients whose chunks wait for room are not polled meanwhile: the
    // core sleeps. Busy, it would take a good part of a processor even on
    // a machine loaded on every core.
    const double window = 2;
    double cpu = standin->cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    double used = standin->cpuSeconds() - cpu;
    RecordProperty(std::string(c.onePass ? "onePass" : "oneByOne") + "CpuSecondsWhileWaiting",
                   std::to_string(used));
    EXPECT_LT(used, 0.1 * window) << "the core ran for " << used << " s of " << window
                                  << " s while it waited for root to read";

    // Behind what the core has taken for root, a request of its own, for
    // which it waits: what root reads before that request is all that the
    // core took for it while root read nothing.
    standin->run->write("getpublickey\n");
    ridotest::StandinUnderTest* core = standin.get();
    ASSERT_TRUE(testsupport::waitUntil(
        [core] {
          long descriptors = 0;
          return core->sleepsInPoll(&descriptors) && descriptors == 1;
        },
        1))
        << "the core never waited for root's reply";

    // Root reads again, and answers each message at once.
    std::map<std::string, Bytes> relayed;
    for (const std::string& name : names)
      relayed[name] = before;
    size_t taken = 0;
    bool behind = false;
    int complete = 0;
    while (complete < clients || !behind) {
      ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
      if (coprocess->name == "GetPublicKey") {
        behind = true;
        coprocess->sendUnasked({{"GetPublicKeyReply", Bytes{0xff, 0xff, 0xff, 0xff}}});
        continue;
      }
      ASSERT_NE(names.end(), std::find(names.begin(), names.end(), coprocess->name))
          << coprocess->name;
      ASSERT_FALSE(coprocess->body.empty());
      ASSERT_EQ(0, coprocess->body[0]) << "not a relay of client bytes";
      if (!behind)
        taken += coprocess->body.size() - 1;
      Bytes& got = relayed[coprocess->name];
      got.insert(got.end(), coprocess->body.begin() + 1, coprocess->body.end());
      if (got.size() == before.size() + chunk)
        complete++;
      coprocess->sendUnasked({{coprocess->name, Bytes{0}}});
    }
    EXPECT_EQ("getpublickey: no key", standin->run->waitForLine("getpublickey: "));
    // The queue's bound, and what the link holds.
    size_t bound = queueBound + 2 * static_cast<size_t>(standin->linkSendBuffer);
    RecordProperty(std::string(c.onePass ? "onePass" : "oneByOne") + "BytesTakenForRoot",
                   std::to_string(taken));
    EXPECT_GE(taken, queueBound - 1024) << "the core stopped short of its bound";
    EXPECT_LE(taken, bound) << "the core took " << taken << " bytes for root while it read nothing";
    for (const std::string& name : names)
      EXPECT_EQ(before + data, relayed[name]) << name;
    flood.clear();
    EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  }
}

TEST_F(StandinCoreRfbTest, AClientThatTakesNothingForTheWriteTimeoutIsGivenUp)
{
  start();
  std::unique_ptr<Client> stalled = initialised();
  ASSERT_FALSE(HasFailure());

  // Updates far beyond what the sockets between the two hold, of which the
  // client reads none.
  const int requests = 1000;
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(stalled->send(fullUpdateRequests(requests)));
  anotherIsServed();

  // Nothing wakes the core from now on but its own time-out: the client is
  // given up 20 s after its socket last took anything, and no later than a
  // loaded machine needs beyond that. It is watched through /proc, which
  // leaves the core asleep.
  const size_t sockets = standin->sockets();
  ridotest::StandinUnderTest* core = standin.get();
  const int latest = 30;
  bool givenUp = testsupport::waitUntil([core, sockets] { return core->sockets() < sockets; },
                                        20, latest);
  std::chrono::steady_clock::duration waited = std::chrono::steady_clock::now() - sent;
  RecordProperty("secondsUntilGivenUp",
                 std::to_string(std::chrono::duration<double>(waited).count()));
  ASSERT_TRUE(givenUp) << "the client was still held " << latest << " s after it was sent updates";
  EXPECT_GE(waited, std::chrono::seconds(20));
  standin->run->write("rfbstatus\n");
  EXPECT_EQ("rfbstatus: clients 0 refused accepts 0", standin->run->waitForLine("rfbstatus: "));

  // Its connection ends behind the updates that its socket took.
  size_t got = 0;
  for (Bytes b = stalled->read(65536); !b.empty(); b = stalled->read(65536))
    got += b.size();
  EXPECT_LT(got, requests * fullUpdateBytes);
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
}

TEST_F(StandinCoreRfbTest, AnOutputThatIsNotReadHoldsUpNoClient)
{
  start();
  // Requests whose results are far more than a pipe holds; none is read
  // yet.
  const int requests = 3000;
  std::string many;
  for (int i = 0; i < requests; i++)
    many += "x\n";
  standin->run->write(many);

  // Meanwhile the core serves its clients, through the coprocess too.
  std::unique_ptr<Client> client = connectAs("RFB 003.008\n");
  ASSERT_FALSE(HasFailure()) << "the core took no client";
  offer(*client);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<Client> other = connectAs("XYZ 003.008\n");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(other->closedByServer());

  // Then every result comes, and the line of the client that ended.
  client.reset();
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  const std::string& out = standin->run->stdoutText;
  const std::string result = "\nx: error: unknown request or wrong arguments (see -help)\n";
  size_t results = 0;
  for (size_t at = out.find(result); at != std::string::npos; at = out.find(result, at + 1))
    results++;
  EXPECT_EQ(static_cast<size_t>(requests), results);
  EXPECT_NE(std::string::npos, out.find(": closed: RFB protocol error: reading version failed"));
}

TEST_F(StandinCoreRfbTest, HandBacksOfRA2TypesAreRebuiltThroughTheCoresRegistry)
{
  // An RA2ne type hands back no stream state: the connection goes on in
  // the clear. A type that cannot be handed over is refused by the core's
  // registry as the coprocess's would refuse it.
  struct Case {
    uint32_t type;
    std::string line;
  } cases[] = {
      {6, ": authenticated bob"},
      {130, ": authenticated bob"},
      {5, ": closed: Security type 5 not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    start();
    std::unique_ptr<Client> client = upToTheOffer();
    ASSERT_FALSE(HasFailure());
    client->send({static_cast<uint8_t>(c.type)});
    ASSERT_TRUE(coprocess->serve(
        {{replyName, Bytes{1}}, {replyName, Bytes{2} + str8("bob") + Bytes{1} + u32(c.type)}}));
    std::string line = nextLine();
    EXPECT_NE(std::string::npos, line.find(c.line)) << line;
    if (c.line.find("closed") != std::string::npos) {
      EXPECT_TRUE(client->closedByServer());
    } else {
      EXPECT_EQ(u32(0), client->read(4));
      client->send({0});
      EXPECT_EQ(u16(64) + u16(48), client->read(4));
    }
    EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
  }
}

TEST_F(StandinCoreRfbTest, AHandBackWithBytesLeftOverIsRefused)
{
  start();
  std::unique_ptr<Client> client = upToTheOffer();
  ASSERT_FALSE(HasFailure());
  client->send({13});
  ASSERT_TRUE(coprocess->serve(
      {{replyName, Bytes{1}}, {replyName, Bytes{2} + str8("alice") + Bytes{0, 7}}}));
  EXPECT_TRUE(client->closedByServer());
  std::string line = nextLine();
  EXPECT_NE(std::string::npos, line.find(": closed: SecIpc: bytes left after the security state"))
      << line;
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;
}

TEST_F(StandinCoreRfbTest, OptionsChooseTheOfferAndTheListener)
{
  // The offer as named, in that order.
  start({"-SecurityTypes", "RA2ne_256,RA2r:128", "-rfbport", "0", "-geometry", "1x1"});
  std::unique_ptr<Client> client = connectAs("RFB 003.008\n");
  ASSERT_TRUE(coprocess->serve(std::vector<FakeCoprocess::Reply>{}));
  Bytes lists = u16(2) + u16(130) + u16(13);
  lists = lists + lists;
  Bytes body = coprocess->body;
  // After them: the three RA4 suites and twice methods 4 and 1.
  size_t at = body.size() - 8 - 6 - 6 - lists.size();
  EXPECT_EQ(lists, Bytes(body.begin() + static_cast<long>(at),
                         body.begin() + static_cast<long>(at + lists.size())));
  ASSERT_TRUE(coprocess->serve(replyName, {0}));
  EXPECT_EQ(0, standin->run->finish()) << standin->run->stderrText;

  struct Case {
    std::vector<std::string> args;
    std::string line;
  } wrong[] = {
      {{"-rfbport"}, "rfb: error: -rfbport needs a value"},
      {{"-rfbport", "65536"}, "rfb: error: bad port 65536"},
      {{"-rfbport", "x"}, "rfb: error: bad port x"},
      {{"-rfbport", "0", "-interface", "localhost"}, "rfb: error: "},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.line);
    ridotest::StandinUnderTest failing(c.args);
    EXPECT_NE("", failing.run->waitForLine(c.line));
    EXPECT_EQ(1, failing.run->finish());
  }
}

}  // namespace
