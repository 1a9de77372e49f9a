// The keep-alive and the extensions of a connection, under the real timer
// manager on a test clock, with a handler and writer of the test's own that
// record what the connection sends.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/Time.h"
#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/ConnCallback.h"
#include "libs/rfb/ConnExtension.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/MsgWriter.h"
#include "libs/rfb/Proto.h"
#include "tests/support/LocaleParam.h"
#include "tests/support/RecordingLogger.h"

namespace {

const plat::Time second = plat::ticksPerSecond;
// The time that the clock hook reports, in plat ticks. It stands still unless SetUp or advance()
// sets it, so the timers see exactly the seconds a test asks for.
plat::Time fakeNow;

plat::Time fakeClock(plat::Time, bool*)
{
  return fakeNow;
}

// A handler reduced to one decision: syncAllowed answers whether a Sync may be sent now. State
// functions are accepted and dropped.
class TestProto : public rfb::Proto {
public:
  TestProto() : rfb::Proto(nullptr, nullptr) {}
  bool canSendSync() override { return syncAllowed; }
  bool setStateFn(StateFn) override { return true; }
  bool syncAllowed = true;
};

// Messages as U16 type and body; each end of a message is counted.
class TestWriter : public rfb::MsgWriter {
public:
  // The base receives the address of out before out is constructed, so its constructor may keep
  // the pointer but must not use the stream.
  explicit TestWriter(rfb::Connection* conn) : rfb::MsgWriter(conn, &out) {}
  rdr::OutStream* startMsg(int type) override
  {
    if (failNext) {
      // Cleared before the throw, so one setting fails one message. Nothing has been written at
      // this point, so the buffer keeps its earlier contents.
      failNext = false;
      throw plat::Exception("write failed");
    }
    out.writeU16(static_cast<uint16_t>(type));
    return &out;
  }
  // Counted at the end of a message, so one that fails in startMsg does not count.
  void endMsg(bool) override { messages++; }
  // The length is passed along because the messages contain zero bytes, at which a plain C string
  // would end.
  std::string bytes() { return std::string(reinterpret_cast<const char*>(out.data()), out.length()); }
  void clear() { out.clear(); }

  rdr::MemOutStream out;
  int messages = 0;
  bool failNext = false;
};

class TestConnection : public rfb::Connection {
public:
  explicit TestConnection(rfb::ConnCallback* cb) : rfb::Connection(cb), writer(this) {}
  rfb::Proto* getProto() override { return hasProto ? &proto : nullptr; }
  rfb::MsgWriter* getWriter() override { return hasProto && hasWriter ? &writer : nullptr; }
  // Independent of hasProto and hasWriter: the extension tests switch ready to decide whether
  // extension traffic may go out.
  rfb::MsgWriter* readyWriter() override { return ready ? &writer : nullptr; }
  const std::set<plat::String>& connectionFlags() override { return flags; }
  // Records the close and tears nothing down, so a test can still read closeInfo and the timers
  // afterwards.
  void close(const rfb::ConnClose& cc) override
  {
    recordClose(cc);
    closes++;
  }
  void extensionsNegotiated() override { negotiated++; }

  TestProto proto;
  TestWriter writer;
  bool hasProto = true;
  bool hasWriter = true;
  bool ready = false;
  std::set<plat::String> flags;
  int closes = 0;
  int negotiated = 0;
};

// The expected bytes of a Sync: U16 type 0x14, U32 id with the high byte first, U8 reply flag. For
// example sync(7, true) gives 00 14 00 00 00 07 01.
std::string sync(unsigned id, bool reply)
{
  // The explicit length is needed because the first byte is zero; without it the string would be
  // empty.
  std::string s("\x00\x14", 2);
  for (int shift = 24; shift >= 0; shift -= 8)
    s += static_cast<char>((id >> shift) & 0xff);
  s += reply ? '\x01' : '\x00';
  return s;
}

class KeepAliveTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    fakeNow = 1000 * second;
    // The hook is in place before the manager and any timer exist, so no deadline is computed from
    // the real clock.
    plat::monotonicClockHook = fakeClock;
    mgr.reset(new plat::TimerManager(false));
  }
  void TearDown() override
  {
    // The connection goes before the manager because its timers refer to it, and the real clock
    // returns after both are gone.
    conn.reset();
    mgr.reset();
    plat::monotonicClockHook = nullptr;
  }

  // Replaces the connection of an earlier call, so a reference returned before is then invalid.
  // Interval and timeout are in seconds, and a timeout of 0 means that no reply is awaited.
  // Nothing is started here: the test calls versionNegotiated() or startKeepAlive() itself.
  TestConnection& make(int major, int minor, int interval, int responseTimeout = 0)
  {
    conn.reset(new TestConnection(&cb));
    conn->majorVersion = major;
    conn->minorVersion = minor;
    conn->keepAliveInterval = interval;
    conn->keepAliveResponseTimeout = responseTimeout;
    return *conn;
  }

  // Moves the clock on one second at a time, running the due timers, and
  // answers how many Syncs were sent.
  int advance(int seconds)
  {
    int before = conn->writer.messages;
    // Small steps let a repeating timer fire at each of its deadlines: with an interval of 5,
    // advance(10) gives two Syncs. One jump of 10 seconds would run the timers just once.
    for (int i = 0; i < seconds; i++) {
      fakeNow += second;
      mgr->processTimers();
    }
    return conn->writer.messages - before;
  }

  rfb::ConnCallback cb;
  std::unique_ptr<plat::TimerManager> mgr;
  std::unique_ptr<TestConnection> conn;
};

}  // namespace

TEST_F(KeepAliveTest, SyncEveryIntervalWithoutResponseTimeout)
{
  TestConnection& c = make(4, 0, 60);
  c.versionNegotiated();
  EXPECT_EQ(c.keepAliveTimer.intervalMs, 60000);
  EXPECT_EQ(advance(59), 0);
  EXPECT_EQ(advance(1), 1);
  EXPECT_EQ(c.writer.bytes(), sync(0xceeba117, false));
  // 600 seconds at one Sync per 60 seconds.
  EXPECT_EQ(advance(600), 10);
  EXPECT_EQ(c.closes, 0);
  // A null manager marks a timer that is not running. With no response timeout the Syncs above
  // must not have armed this one.
  EXPECT_EQ(c.responseTimer.manager, nullptr);
}

TEST_F(KeepAliveTest, IntervalsAndTransportsThatRequireKeepAlive)
{
  // A transport that requires keep-alive turns 0 into 60 seconds and caps 300 at 60, but leaves a
  // shorter 30 alone. The large values test the conversion to milliseconds: 2147483 * 1000 =
  // 2147483000 still fits an int, while 2147484 * 1000 would not and is held at INT_MAX, as is a
  // negative interval.
  struct Case {
    int interval;
    bool required;
    int expectedMs;  // 0: no timer
  } cases[] = {
      {60, false, 60000}, {30, false, 30000}, {0, false, 0},     {0, true, 60000},
      {300, true, 60000}, {30, true, 30000},  {2147483, false, 2147483000},
      {2147484, false, INT_MAX}, {-1, false, INT_MAX},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.interval) + (k.required ? " required" : ""));
    TestConnection& c = make(5, 0, k.interval);
    // The flag has to be set before startKeepAlive(), which chooses the interval.
    if (k.required)
      c.flags.insert("requiresKeepAlive");
    c.startKeepAlive();
    if (k.expectedMs == 0) {
      EXPECT_EQ(c.keepAliveTimer.manager, nullptr);
    } else {
      EXPECT_NE(c.keepAliveTimer.manager, nullptr);
      EXPECT_EQ(c.keepAliveTimer.intervalMs, k.expectedMs);
    }
  }
}

TEST_F(KeepAliveTest, OldPeersGetNone)
{
  // Installed before versionNegotiated(), which logs the message checked below.
  testsupport::LogCapture capture("RfbConnection:test:100");
  TestConnection& c = make(3, 8, 60);
  c.versionNegotiated();
  EXPECT_EQ(c.keepAliveTimer.manager, nullptr);
  EXPECT_EQ(testsupport::testLogger().textsOf("RfbConnection"),
            (std::vector<std::string>{"Peer does not support sync, KeepAlive disabled"}));

  // Setting the interval again decides again, by the version now in use.
  c.majorVersion = 4;
  c.minorVersion = 0;
  // Starts the timer although versionNegotiated() had declined to for 3.8. Setting 0 below stops
  // it again.
  c.setKeepAliveInterval(10);
  EXPECT_EQ(advance(10), 1);
  c.setKeepAliveInterval(0);
  EXPECT_EQ(advance(60), 0);
}

TEST_F(KeepAliveTest, NoSyncWithoutHandlerOrWhileTheHandlerForbidsIt)
{
  TestConnection& c = make(4, 1, 5);
  c.startKeepAlive();
  // In each of the three blocked states the timer comes due once, after 5 seconds, and must pass
  // without sending or failing.
  c.hasProto = false;
  EXPECT_EQ(advance(5), 0);
  c.hasProto = true;
  c.proto.syncAllowed = false;
  EXPECT_EQ(advance(5), 0);
  // A handler without a writer cannot send either.
  c.proto.syncAllowed = true;
  c.hasWriter = false;
  EXPECT_EQ(advance(5), 0);
  // A request from the peer, which would normally be answered. With no writer it is dropped
  // without an error.
  c.syncReceived(7, false);
  EXPECT_EQ(c.writer.messages, 0);
  // The timer stays armed and sends once the handler can.
  c.hasWriter = true;
  EXPECT_EQ(advance(5), 1);
}

TEST_F(KeepAliveTest, MissingReplyClosesTheConnection)
{
  // The close text is translated, so the locale must be in force when the timeout strikes.
  testsupport::LocaleParam locale("fr");
  TestConnection& c = make(5, 0, 10, 3);
  c.startKeepAlive();
  // The Sync goes out at 10 s and the wait of 3 s ends at 13 s: still open at 12 s, closed one
  // second later, well before the next Sync at 20 s.
  EXPECT_EQ(advance(10), 1);
  EXPECT_NE(c.responseTimer.manager, nullptr);
  EXPECT_EQ(advance(2), 0);
  EXPECT_EQ(c.closes, 0);
  EXPECT_EQ(advance(1), 0);
  EXPECT_EQ(c.closes, 1);
  EXPECT_STREQ(c.closeInfo.type, "NoKeepAliveResponse");
  EXPECT_EQ(c.closeInfo.flags, 3);
  EXPECT_STREQ(c.closeInfo.text, "Le délai d'attente du message \"keep alive\" a expiré");
  EXPECT_STREQ(c.closeInfo.reason, c.closeInfo.text);
  EXPECT_EQ(c.responseTimer.manager, nullptr);
}

TEST_F(KeepAliveTest, UnansweredSyncsDoNotRestartTheWait)
{
  TestConnection& c = make(5, 0, 5, 8);
  c.startKeepAlive();
  // Syncs leave at 5 s and 10 s. The wait of 8 s from the first ends at 13 s; if the second
  // restarted it, the connection would stay open until 18 s.
  EXPECT_EQ(advance(10), 2);
  EXPECT_EQ(c.closes, 0);
  // The wait began with the first Sync, at 5 s.
  advance(3);
  EXPECT_EQ(c.closes, 1);
}

namespace {

// Writes each call as a line into a log that several extensions can share, so the order of calls
// across extensions can be checked too. The log and the name belong to the test and must outlive
// the extension.
class RecordingExtension : public rfb::ConnExtension {
public:
  RecordingExtension(const char* name, std::vector<std::string>* log) : extName(name), log(log) {}
  const char* name() override { return extName; }
  bool processMsg(rdr::InStream& in, rfb::Connection*) override
  {
    // Takes the one body byte from the stream, and true reports the message as handled.
    log->push_back(tag() + "msg " + std::to_string(in.readU8()));
    return true;
  }
  void poll(rfb::Connection*) override { log->push_back(tag() + "poll"); }
  void syncReplyReceived(rfb::Connection*, unsigned id) override
  {
    log->push_back(tag() + "syncReply " + std::to_string(id));
  }
  void enabledChanged(rfb::Connection*, bool enabled) override
  {
    log->push_back(tag() + "enabled " + std::to_string(enabled));
  }
  void peerExtensionChanged(rfb::Connection*, const char* n, bool enabled) override
  {
    log->push_back(tag() + "peer " + n + " " + std::to_string(enabled));
  }
  void negotiate(rfb::Connection*, bool enable) override
  {
    log->push_back(tag() + "negotiate " + std::to_string(enable));
  }
  void clientInit(rfb::Connection*) override { log->push_back(tag() + "clientInit"); }
  int securityType() override { return 0; }

  // The name may be null, and building a std::string from a null pointer is undefined, hence the
  // substitute.
  std::string tag() { return std::string(extName ? extName : "(null)") + ": "; }

  const char* extName;
  std::vector<std::string>* log;
};

}  // namespace

TEST_F(KeepAliveTest, SyncRequestsAreAnsweredAndRepliesReachExtensions)
{
  std::vector<std::string> log;
  RecordingExtension ext("E", &log);
  // The reply timeout of 30 s is longer than this test runs, so the wait can end here only through
  // a reply.
  TestConnection& c = make(5, 0, 10, 30);
  c.setExtension(&ext, true);
  c.startKeepAlive();
  EXPECT_EQ(advance(10), 1);
  c.writer.clear();

  // A request is answered with its own id and is not shown to the extensions.
  c.syncReceived(7, false);
  EXPECT_EQ(c.writer.bytes(), sync(7, true));
  EXPECT_TRUE(log.empty());

  // A reply with a foreign id reaches the extension but leaves the wait running. The keep-alive's
  // own id, 0xceeba117 or 3471548695 in decimal, ends the wait and is passed on as well.
  c.syncReceived(9, true);
  EXPECT_NE(c.responseTimer.manager, nullptr);
  c.syncReceived(0xceeba117, true);
  EXPECT_EQ(c.responseTimer.manager, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"E: syncReply 9", "E: syncReply 3471548695"}));
  advance(9);
  EXPECT_EQ(c.closes, 0);
  // The extension is a local of this test, while the connection lives until TearDown, so it must
  // be detached before it goes out of scope.
  c.setExtension(&ext, false);
}

TEST_F(KeepAliveTest, AFailingSyncClosesTheConnection)
{
  TestConnection& c = make(5, 0, 10);
  c.startKeepAlive();
  // The exception is thrown inside the timer's run. It must end up as a close that carries its
  // text, not escape through processTimers().
  c.writer.failNext = true;
  advance(10);
  EXPECT_EQ(c.closes, 1);
  EXPECT_STREQ(c.closeInfo.text, "write failed");
  EXPECT_EQ(c.closeInfo.flags, 3);
  // The timer has stopped.
  EXPECT_EQ(c.keepAliveTimer.manager, nullptr);
  EXPECT_EQ(advance(60), 0);
}

TEST_F(KeepAliveTest, ExtensionNegotiationAndMessages)
{
  std::vector<std::string> log;
  RecordingExtension a("A", &log), b("B", &log), unnamed(nullptr, &log);
  TestConnection& c = make(5, 0, 0);
  // Arrives before any extension is attached. The connection remembers it and tells each extension
  // on attaching.
  c.peerExtensionEnabled("P", true);
  c.setExtension(&a, true);
  // Attaching the same extension again changes nothing: the log holds one line, not two.
  c.setExtension(&a, true);
  EXPECT_EQ(log, (std::vector<std::string>{"A: peer P 1"}));
  c.setExtension(&b, true);
  log.clear();

  // Negotiation begins with a call to each attached extension. extState stays 1 until all of them
  // have reported ready, then becomes 2.
  c.startExtensions();
  EXPECT_EQ(c.extState, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"A: negotiate 1", "B: negotiate 1"}));
  log.clear();
  c.extensionReady(&a);
  // Not attached at this point, so its report must not count in place of B's.
  c.extensionReady(&unnamed);
  EXPECT_EQ(c.extState, 1);
  EXPECT_TRUE(log.empty());
  // Set before the last report, because completing the negotiation announces the extensions to the
  // peer, which needs a ready writer.
  c.ready = true;
  c.extensionReady(&b);
  EXPECT_EQ(c.extState, 2);
  EXPECT_EQ(c.negotiated, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"A: enabled 1", "B: enabled 1"}));
  // Both were announced to the peer with ExtensionEnable.
  EXPECT_EQ(c.writer.bytes(), std::string("\x00\x11\x01" "A\x01\x00\x11\x01" "B\x01", 10));
  log.clear();

  // Attached now: announced at once, without a name nothing is sent.
  c.writer.clear();
  c.setExtension(&unnamed, true);
  EXPECT_EQ(c.writer.bytes(), "");
  // With negotiation over, a newly attached extension is enabled at once, and after that hears of
  // the peer's extensions.
  EXPECT_EQ(log, (std::vector<std::string>{"(null): enabled 1", "(null): peer P 1"}));
  log.clear();

  EXPECT_EQ(c.findExtension("B"), &b);
  // A null name is a valid search key and finds the extension that has none.
  EXPECT_EQ(c.findExtension(nullptr), &unnamed);
  EXPECT_EQ(c.findExtension("C"), nullptr);
  rdr::MemInStream body("\x2a", 1);
  EXPECT_TRUE(c.processExtensionMsg("B", body));
  rdr::MemInStream ignored("\x2a", 1);
  // A message for an unknown extension counts as handled, and no extension sees it.
  EXPECT_TRUE(c.processExtensionMsg("C", ignored));
  c.pollExtensions();
  c.extensionsClientInit();
  c.peerExtensionEnabled("P", false);
  EXPECT_EQ(c.peerExts.size(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "B: msg 42", "A: poll", "B: poll", "(null): poll", "A: clientInit",
                     "B: clientInit", "(null): clientInit", "A: peer P 0", "B: peer P 0",
                     "(null): peer P 0"}));
  log.clear();

  // Without a ready writer polling reaches no extension, so the log below holds nothing but the
  // removals.
  c.ready = false;
  c.pollExtensions();
  // Extensions are disabled in the reverse of the order in which they were attached. This also
  // detaches the locals of this test before they are destroyed.
  c.removeAllExtensions();
  EXPECT_TRUE(c.extensions.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"(null): enabled 0", "B: enabled 0", "A: enabled 0"}));
}

TEST_F(KeepAliveTest, NoExtensionsAreReadyAtOnce)
{
  TestConnection& c = make(5, 0, 0);
  // With nobody to wait for, the negotiation completes within this call.
  c.startExtensions();
  EXPECT_EQ(c.extState, 2);
  EXPECT_EQ(c.negotiated, 1);
}

TEST_F(KeepAliveTest, WriterMessages)
{
  TestConnection& c = make(5, 0, 0);
  c.writer.writeClose(rfb::ConnClose("gone", "Why", 7));
  // Type 0x13, the close type with a length byte, two flag bytes, then the text with a length
  // byte. Flags 7 sets both bytes and flags 4 below sets neither, so bit 4 does not reach the
  // wire. An empty text is a single zero length.
  EXPECT_EQ(c.writer.bytes(), std::string("\x00\x13\x04gone\x01\x01\x03Why", 13));
  c.writer.clear();
  c.writer.writeClose(rfb::ConnClose("x", "", 4));
  EXPECT_EQ(c.writer.bytes(), std::string("\x00\x13\x01x\x00\x00\x00", 7));
  c.writer.clear();
  // Writes type 0x12 and the name with its length. The caller adds the body and must finish with
  // endMsg().
  rdr::OutStream* body = c.writer.startExtensionMsg("Ext");
  body->writeU8(5);
  c.writer.endMsg(true);
  // The literal is split after \x03 because the E that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(c.writer.bytes(), std::string("\x00\x12\x03" "Ext\x05", 7));
}
