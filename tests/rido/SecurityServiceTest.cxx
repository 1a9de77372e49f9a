// The coprocess's security service as the X server reaches it: the key
// requests, where the key file goes and what the parameter files do to
// that, and a security phase that the client makes fail, which the
// coprocess survives.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib1/io/Io.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/crypto/mbedtls/RsaPrivateKey.h"
#include "lib2/crypto/standalone/RsaPrivateKeyStoreFile.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfb/U16List.h"
#include "libs/svr/SecIpcMessages.h"
#include "tests/libs/svr/support/SecPhaseRelay.h"
#include "tests/rido/support/CoprocessChannel.h"
#include "tests/support/TempDir.h"

using ridotest::CoprocessChannel;

namespace {

using ridotest::Bytes;

using ridotest::Collector;
using ridotest::send;

// One request with an empty body and the body of its reply.
Bytes ask(CoprocessChannel& c, const char* name, const char* reply)
{
  Collector replies(c.channel.get(), reply);
  send(c.channel.get(), name, {});
  c.channel->readMessage(reply);
  return replies.bodies.at(0);
}

Bytes publicKey(CoprocessChannel& c)
{
  return ask(c, svr::getPublicKeyMsg, svr::getPublicKeyReplyMsg);
}

Bytes generate(CoprocessChannel& c)
{
  return ask(c, svr::generatePrivateKeyMsg, svr::generatePrivateKeyReplyMsg);
}

const Bytes noKey = {0xff, 0xff, 0xff, 0xff};

// The public form of the key in a key file.
Bytes publicKeyInFile(const std::string& path)
{
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, true);
  crypto::RsaPrivateKey key;
  if (!store.loadKey(key))
    return {};
  rdr::MemOutStream out;
  key.writePublic(&out, false);
  return Bytes(out.data(), out.data() + out.length());
}

mode_t modeOf(const std::string& path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

using svrtest::secIpcRequest;

}  // namespace

class SecurityService : public testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "the coprocess runs only as root";
  }
};

TEST_F(SecurityService, KeyIsMadeOnlyWhenAskedForAndKeptPrivate)
{
  CoprocessChannel c;
  std::string keyFile = c.seen("/root/.qel/rsaKeys/Rido-root.privatekey");
  EXPECT_EQ(publicKey(c), noKey);
  // Asking for the public key never makes one.
  EXPECT_NE(0, access(keyFile.c_str(), F_OK));

  // The answer 1 comes before the key is made, which is done before the
  // next request is read.
  EXPECT_EQ(generate(c), Bytes{1});
  EXPECT_EQ(generate(c), Bytes{0});
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(c.seen("/root/.qel/rsaKeys")), 0700u);

  Bytes key = publicKey(c);
  EXPECT_NE(key, noKey);
  EXPECT_EQ(key, publicKeyInFile(keyFile));

  EXPECT_EQ(0, c.end());
  EXPECT_EQ("", c.run->stderrText);
}

TEST_F(SecurityService, ParameterFileChoosesTheKeyFile)
{
  testsupport::TempDir keys("rido-keys");
  // A doubled dollar sign stands for one.
  ridotest::LauncherWithParameters launcher("RsaPrivateKeyFile=" + keys.path + "/new/k$$1.privatekey\n");
  CoprocessChannel c(launcher.copy.path);
  EXPECT_EQ(generate(c), Bytes{1});
  Bytes key = publicKey(c);
  std::string keyFile = keys.path + "/new/k$1.privatekey";
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(key, publicKeyInFile(keyFile));
  EXPECT_NE(0, access(c.seen("/root/.qel/rsaKeys").c_str(), F_OK));
  EXPECT_EQ(0, c.end());
}

TEST_F(SecurityService, EnvironmentReferenceInTheKeyFileEndsTheCoprocess)
{
  // The coprocess has no environment, so no variable can be expanded.
  ridotest::LauncherWithParameters launcher("RsaPrivateKeyFile=$HOME/k.privatekey\n");
  CoprocessChannel c(launcher.copy.path);
  send(c.channel.get(), svr::getPublicKeyMsg, {});
  EXPECT_EQ(1, c.end());
  EXPECT_NE(std::string::npos,
            c.run->stderrText.find("RootCoprocess: unknown environment variable: HOME\n"))
      << c.run->stderrText;
}

TEST_F(SecurityService, ClientThatCannotBeServedLeavesTheCoprocessServing)
{
  CoprocessChannel c;
  struct Case {
    int minor;
    Bytes failure;
  } cases[] = {
      // No type that an RFB 3.3 client can use, and none at all for 3.8
      // (the coprocess never offers None).
      {3, {0, 0, 0, 0}},
      {8, {0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.minor);
    Collector replies(c.channel.get(), "SecIpcReply-1");
    send(c.channel.get(), svr::secIpcMsg, secIpcRequest("SecIpcReply-1", 3, k.minor, {1}));
    send(c.channel.get(), "SecIpcReply-1", {0});
    c.channel->readMessage("SecIpcReply-1");
    c.channel->readMessage("SecIpcReply-1");
    ASSERT_EQ(replies.bodies.size(), 2u);
    const Bytes& answer = replies.bodies[0];
    ASSERT_GE(answer.size(), 1 + k.failure.size());
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.begin() + 1 + static_cast<long>(k.failure.size())),
              k.failure);
    EXPECT_EQ(replies.bodies[1].at(0), svr::secIpcClosed);
    EXPECT_EQ(publicKey(c), noKey);
  }
  EXPECT_EQ(0, c.end());
}

// A field of /proc/<pid>/status in kB, or -1.
long statusKb(pid_t pid, const std::string& field)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Records as large as their counts allow: root neither keeps them nor
// ends, and each phase is closed as one refused for room is.
TEST_F(SecurityService, MaximalConnectionRecordsAreRefusedWhileTheCoprocessServesOn)
{
  CoprocessChannel c;
  rfb::Connection record(nullptr);
  record.name = std::string(255, 'd').c_str();
  record.peerEncs.assign(65535, -223);
  for (int i = 0; i < 65535; i++)
    record.peerExts.insert(
        plat::String((std::to_string(i) + std::string(255, 'x')).substr(0, 255).c_str()));
  Bytes request = secIpcRequest("SecIpcReply-0", record, 3, 8, {13});
  ASSERT_GT(request.size(), 16u << 20);
  // Read once the coprocess has served a request, with its start-up done.
  EXPECT_EQ(publicKey(c), noKey);
  long peakBefore = statusKb(c.run->pid, "VmHWM");
  ASSERT_GT(peakBefore, 0);

  const int requests = 10;
  for (int i = 1; i <= requests; i++) {
    std::string name = "SecIpcReply-" + std::to_string(i);
    SCOPED_TRACE(name);
    Bytes renamed = secIpcRequest(name, record, 3, 8, {13});
    send(c.channel.get(), svr::secIpcMsg, renamed);
    svrtest::Answer a = ridotest::relayPhase(c, name, {});
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(svrtest::closedOf(a).reason, "Connection record too large");
  }
  EXPECT_EQ(publicKey(c), noKey);
  long peakAfter = statusKb(c.run->pid, "VmHWM");
  long rss = statusKb(c.run->pid, "VmRSS");
  std::printf("coprocess peak resident %ld kB before, %ld kB after %d maximal records; resident "
              "%ld kB\n",
              peakBefore, peakAfter, requests, rss);
  // Kept, each would have cost root about 20 MB.
  EXPECT_LT(peakAfter - peakBefore, 16L << 10);
  EXPECT_EQ(0, c.end());
  EXPECT_EQ(std::string::npos, c.run->stderrText.find("LeakSanitizer")) << c.run->stderrText;
}

TEST_F(SecurityService, OfferListsSkipWhatCannotBeOffered)
{
  CoprocessChannel c;
  // Ids without a factory, above 255 too, are skipped wherever they stand.
  rfb::U16List many;
  for (int type = 1000; type >= 0; type--)
    many.push_back(type);
  const struct Case {
    rfb::U16List types;
    Bytes offer;
  } cases[] = {
      {{13, 300}, {1, 13}},
      {{300, 65535, 6, 256, 13}, {2, 6, 13}},
      // Only the types whose state the X server can continue.
      {many, {}},
  };
  int n = 0;
  for (const Case& k : cases) {
    std::string name = "SecIpcReply-" + std::to_string(++n);
    SCOPED_TRACE(name);
    Collector replies(c.channel.get(), name.c_str());
    send(c.channel.get(), svr::secIpcMsg, secIpcRequest(name, 3, 8, k.types));
    send(c.channel.get(), name.c_str(), {0});
    c.channel->readMessage(name.c_str());
    ASSERT_EQ(replies.bodies.size(), 1u);
    Bytes offer(replies.bodies[0].begin() + 1, replies.bodies[0].end());
    if (!k.offer.empty()) {
      EXPECT_EQ(offer, k.offer);
    } else {
      ASSERT_FALSE(offer.empty());
      EXPECT_EQ(offer[0] + 1u, offer.size());
      for (size_t i = 1; i < offer.size(); i++) {
        EXPECT_TRUE(rfb::secTypeHandOverCapable(offer[i])) << int(offer[i]);
        if (i > 1) {
          EXPECT_GT(offer[i - 1], offer[i]);
        }
      }
      for (int type : {133, 130, 13, 6})
        EXPECT_NE(std::find(offer.begin() + 1, offer.end(), type), offer.end()) << type;
    }
    send(c.channel.get(), name.c_str(), {1});
  }
  EXPECT_EQ(publicKey(c), noKey);
  EXPECT_EQ(0, c.end()) << c.run->stderrText;
}

TEST_F(SecurityService, RepeatedOffersAreMadeOnce)
{
  CoprocessChannel c;
  rfb::U16List types;
  types.assign(300, 13);
  types.insert(types.begin() + 1, {133, 6});
  types.push_back(6);
  ridotest::Collector replies(c.channel.get(), "SecIpcReply-3");
  send(c.channel.get(), svr::secIpcMsg, secIpcRequest("SecIpcReply-3", 3, 8, types, {}, {1, 1, 1}));
  send(c.channel.get(), "SecIpcReply-3", {0});
  c.channel->readMessage("SecIpcReply-3");
  ASSERT_EQ(replies.bodies.size(), 1u);
  EXPECT_EQ(replies.bodies[0], (Bytes{0, 3, 13, 133, 6}));
  // Still serving, and no phase is left behind to leak at its end.
  send(c.channel.get(), "SecIpcReply-3", {1});
  EXPECT_EQ(publicKey(c), noKey);
  EXPECT_EQ(0, c.end()) << c.run->stderrText;
  EXPECT_EQ(std::string::npos, c.run->stderrText.find("LeakSanitizer")) << c.run->stderrText;
}

// Requests that the coprocess cannot serve as they stand, each ending it as
// a malformed request does: status 1, its reason on standard error, nothing
// leaked, and no reader taken over on the way (a request that would reach
// one still ends the coprocess with the first request's reason).
TEST_F(SecurityService, UnservableRequestsEndTheCoprocessCleanly)
{
  struct Case {
    std::string replyName;
    rfb::U16List types;
    const char* reason;
  } cases[] = {
      {"SecIpc", {13}, "SecIpc: reply name in use"},
      {"GetPublicKey", {13}, "SecIpc: reply name in use"},
      {"UpcPam", {13}, "SecIpc: reply name in use"},
      {"gss", {13}, "SecIpc: reply name in use"},
      {"GeneratePrivateKey", {13}, "SecIpc: reply name in use"},
      // A phase under way keeps its name.
      {"SecIpcReply-5", {13}, "SecIpc: reply name in use"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.replyName + ": " + k.reason);
    CoprocessChannel c;
    if (k.replyName == "SecIpcReply-5") {
      send(c.channel.get(), svr::secIpcMsg, secIpcRequest(k.replyName, 3, 8, {13}));
      EXPECT_EQ(publicKey(c), noKey);
    }
    send(c.channel.get(), svr::secIpcMsg, secIpcRequest(k.replyName, 3, 8, k.types));
    send(c.channel.get(), k.replyName.c_str(), {0});
    send(c.channel.get(), svr::getPublicKeyMsg, {});
    EXPECT_EQ(1, c.end());
    EXPECT_NE(std::string::npos,
              c.run->stderrText.find(std::string("RootCoprocess: ") + k.reason + "\n"))
        << c.run->stderrText;
    EXPECT_EQ(std::string::npos, c.run->stderrText.find("LeakSanitizer")) << c.run->stderrText;
  }
}

TEST_F(SecurityService, RA4SuitesAreOfferedWithTheServiceKey)
{
  CoprocessChannel c;
  EXPECT_EQ(generate(c), Bytes{1});
  Bytes key = publicKey(c);
  ASSERT_NE(key, noKey);
  // The key in the variable form that message 23 carries: bit count,
  // modulus, then the exponent 65537 in its three bytes.
  Bytes variable(key.begin(), key.begin() + 4 + 256);
  variable.insert(variable.end(), {0, 3, 1, 0, 1});

  for (unsigned suite : {0x0204u, 0x0202u, 0x0303u}) {
    SCOPED_TRACE(suite);
    Collector replies(c.channel.get(), "SecIpcReply-2");
    rdr::MemOutStream request;
    Bytes head = secIpcRequest("SecIpcReply-2", 5, 0, {});
    // The five lists: no security types, the three suites, method 1.
    head.resize(head.size() - 10);
    request.writeBytes(head.data(), static_cast<int>(head.size()));
    rfb::U16List().write(request);
    rfb::U16List().write(request);
    rfb::U16List{0x0303, 0x0202, 0x0204}.write(request);
    rfb::U16List{1}.write(request);
    rfb::U16List().write(request);
    send(c.channel.get(), svr::secIpcMsg,
         Bytes(request.data(), request.data() + request.length()));

    // Message 21 offering the one suite, in one last frame.
    Bytes msg21 = {0, 21};
    msg21.insert(msg21.end(), 32, 0x11);
    msg21.insert(msg21.end(), {0, 1, static_cast<uint8_t>(suite >> 8),
                               static_cast<uint8_t>(suite), 0, 0, 0});
    // Built at its full size: GCC 12 at -O3 takes an insert after a
    // three-byte initialiser for a write past the end.
    Bytes bytes(3 + msg21.size());
    bytes[0] = 0;
    bytes[1] = static_cast<uint8_t>(0x80 | (msg21.size() >> 8));
    bytes[2] = static_cast<uint8_t>(msg21.size());
    std::copy(msg21.begin(), msg21.end(), bytes.begin() + 3);
    send(c.channel.get(), "SecIpcReply-2", bytes);
    c.channel->readMessage("SecIpcReply-2");
    ASSERT_EQ(replies.bodies.size(), 1u);
    const Bytes& answer = replies.bodies[0];
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0);
    // The server's messages with their frame headers taken out: message 21
    // naming the suite after the server random, then the first message 23
    // with the service's key after the X25519 value.
    std::vector<Bytes> messages(1);
    for (size_t at = 1; at + 2 <= answer.size();) {
      size_t header = answer[at] << 8 | answer[at + 1];
      size_t end = std::min(answer.size(), at + 2 + (header & 0x7fff));
      messages.back().insert(messages.back().end(), answer.begin() + at + 2,
                             answer.begin() + end);
      if (header & 0x8000)
        messages.emplace_back();
      at = end;
    }
    ASSERT_EQ(messages.size(), 3u);
    Bytes chosen = {0, 21};
    chosen.insert(chosen.end(), messages[0].begin() + 2, messages[0].begin() + 34);
    chosen.insert(chosen.end(), {static_cast<uint8_t>(suite >> 8), static_cast<uint8_t>(suite)});
    EXPECT_EQ(messages[0], chosen);
    ASSERT_EQ(messages[1].size(), 2u + 33 + variable.size());
    EXPECT_EQ(Bytes(messages[1].begin(), messages[1].begin() + 3), (Bytes{0, 23, 32}));
    EXPECT_EQ(Bytes(messages[1].begin() + 35, messages[1].end()), variable);

    // The client gives up; the coprocess goes on serving.
    send(c.channel.get(), "SecIpcReply-2", {1});
    EXPECT_EQ(publicKey(c), key);
  }
  EXPECT_EQ(0, c.end());
}
