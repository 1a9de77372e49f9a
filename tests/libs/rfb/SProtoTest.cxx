// The client messages as the RFB 3 and RFB 4 layers read them, the layers'
// rules for which message may come when, and the keep-alive through them.

#include "libs/rfb/SProto.h"

#include <gtest/gtest.h>

#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/PixelFormat.h"
#include "libs/rfb/ConnExtension.h"
#include "libs/rfb/SProtoV3.h"
#include "libs/rfb/SProtoV4.h"
#include "tests/libs/rfb/support/ServerFixture.h"

using testsupport::ServerPipe;
using testsupport::bytesOf;
using testsupport::frame;
using testsupport::putU16;
using testsupport::putU32;
typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::string> Events;

namespace {

// Gives the format's wire bytes exactly as PixelFormat writes them, so the message bodies follow
// that class instead of repeating its layout here.
Bytes pixelFormatBytes(const PixelFormat& pf)
{
  rdr::MemOutStream out;
  pf.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

// The owner's "pixelFormat" event carries this same printed text, so the expected string is built
// with the format's own print. The buffer starts empty and is a fixed 256 bytes, which the printed
// form must fit.
std::string printed(const PixelFormat& pf)
{
  char buf[256] = "";
  pf.print(buf);
  return buf;
}

// One client message of each shared type: its body after the type, and
// what the owner hears.
struct Message {
  int type;
  Bytes body;
  std::string event;
};

// The list order matters: tests send the messages in this order, and Rfb4DropsWhatABodyLeaves
// picks the key message by its index 3. The bodies leave out the type because the two layers
// encode it in different widths.
std::vector<Message> sharedMessages(bool v3)
{
  // Three padding bytes come before the pixel format itself.
  Bytes pf = {0, 0, 0};
  Bytes pfBody = pixelFormatBytes(PixelFormat::rgb565());
  pf.insert(pf.end(), pfBody.begin(), pfBody.end());

  // One padding byte, then a 16-bit count that must match the number of 32-bit encodings after it.
  // The -223 travels as its unsigned two's complement value and has to come out signed in the
  // event.
  Bytes encodings = {0};
  putU16(encodings, 3);
  putU32(encodings, 5);
  putU32(encodings, 16);
  putU32(encodings, static_cast<unsigned>(-223));

  Bytes update;
  // The 3.x body has one flag byte in front of the rectangle, while the 4.x body has two flag
  // bytes behind it. That is why the expected event ends in "1 0" for 3.x and "1 1" for 4.x.
  if (v3)
    update.push_back(1);
  // Sent as x, y, width and height, but the event shows corners: 10 + 30 = 40 and 20 + 40 = 60,
  // hence "10,20-40,60".
  for (unsigned v : {10, 20, 30, 40})
    putU16(update, v);
  if (!v3) {
    update.push_back(1);
    update.push_back(1);
  }

  Bytes key = {1, 0, 0};
  putU32(key, 0xff0d);
  Bytes pointer = {3};
  putU16(pointer, 100);
  putU16(pointer, 200);
  Bytes cut = {0, 0, 0};
  putU32(cut, 5);
  Bytes hello = bytesOf("hello");
  cut.insert(cut.end(), hello.begin(), hello.end());

  return {
      {0, pf, "pixelFormat " + printed(PixelFormat::rgb565())},
      {2, encodings, "encodings 5 16 -223"},
      {3, update, v3 ? "updateRequest 10,20-40,60 1 0" : "updateRequest 10,20-40,60 1 1"},
      {4, key, "key 0xff0d 1"},
      {5, pointer, "pointer 100,200 3 0"},
      {6, cut, "cutText hello"},
  };
}

// A 3.x message is a single type byte followed directly by the body, with no length, so the reader
// has to know each body's size from its content.
Bytes v3Message(const Message& m)
{
  Bytes v(m.body.size() + 1);
  v[0] = static_cast<uint8_t>(m.type);
  std::copy(m.body.begin(), m.body.end(), v.begin() + 1);
  return v;
}

// A 4.x message has a 16-bit type and sits in a frame. The extra bytes go inside the frame, after
// the part of the body that the reader uses.
Bytes v4Message(const Message& m, const Bytes& extra = {})
{
  Bytes v;
  putU16(v, m.type);
  v.insert(v.end(), m.body.begin(), m.body.end());
  v.insert(v.end(), extra.begin(), extra.end());
  return frame(v);
}

// An extension whose negotiate does nothing, so negotiation never finishes and the connection
// stays in RFBSTATE_INIT_EXTS for as long as a test needs it there.
class Unready : public rfb::ConnExtension {
public:
  const char* name() override { return "Unready"; }
  bool processMsg(rdr::InStream&, rfb::Connection*) override { return true; }
  void poll(rfb::Connection*) override {}
  void syncReplyReceived(rfb::Connection*, unsigned) override {}
  void enabledChanged(rfb::Connection*, bool) override {}
  void peerExtensionChanged(rfb::Connection*, const char*, bool) override {}
  void negotiate(rfb::Connection*, bool) override {}
  void clientInit(rfb::Connection*) override {}
  int securityType() override { return 0; }
};

}  // namespace

TEST(SProtoTest, EveryMessageByteByByte)
{
  for (bool v3 : {true, false}) {
    SCOPED_TRACE(v3 ? "3.8" : "4.1");
    ServerPipe p(v3 ? "3.8" : "4.1");
    p.toRunning(v3 ? 3 : 4, v3 ? 8 : 1);
    Bytes all;
    Events expected;
    for (const Message& m : sharedMessages(v3)) {
      Bytes b = v3 ? v3Message(m) : v4Message(m);
      all.insert(all.end(), b.begin(), b.end());
      expected.push_back(m.event);
      // The position end() - 1 puts this event just before the update request that was pushed
      // last.
      if (m.type == 3)
        expected.insert(expected.end() - 1, "firstUpdateRequest");
    }
    // The pixel format set first makes the first update request an
    // ordinary one.
    expected.erase(std::find(expected.begin(), expected.end(), "firstUpdateRequest"));
    // All messages go in as one run, so a reader that loses its place at any byte boundary also
    // spoils the messages that follow.
    p.sendByteByByte(all);
    EXPECT_EQ(p.cb.events, expected);
    EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_RUNNING);
  }
}

TEST(SProtoTest, Rfb4MessagesOfItsOwn)
{
  ServerPipe p("4.1");
  p.toRunning(4, 1);
  // A Sync body is a 32-bit id and a reply flag; 0 marks a request and 1 marks the answer to one.
  Bytes sync;
  putU16(sync, 20);
  putU32(sync, 7);
  sync.push_back(0);
  Bytes enable;
  putU16(enable, 17);
  enable.push_back(3);
  Bytes name = bytesOf("Foo");
  enable.insert(enable.end(), name.begin(), name.end());
  enable.push_back(1);
  // The name has a length byte in front, and 0x55 is payload for the extension. Neither this
  // message nor the enabling one gives the owner an event, so only the sync shows up below.
  Bytes ext;
  putU16(ext, 18);
  ext.push_back(3);
  ext.insert(ext.end(), name.begin(), name.end());
  ext.push_back(0x55);
  Bytes all = frame(sync);
  for (const Bytes& m : {frame(enable), frame(ext)})
    all.insert(all.end(), m.begin(), m.end());
  p.sendByteByByte(all);
  EXPECT_EQ(p.cb.events, (Events{"sync 0x7 0"}));
  EXPECT_EQ(p.conn.peerExts.count(plat::String("Foo")), 1u);
  // The request is answered with a reply of the same id.
  Bytes reply;
  putU16(reply, 20);
  putU32(reply, 7);
  reply.push_back(1);
  EXPECT_EQ(p.takeOutput(), frame(reply));
}

TEST(SProtoTest, CloseFromTheClient)
{
  struct Case {
    Bytes tail;
    // Every case yields 16. The first tail byte adds 1 when it is set, and 2 is added when the
    // message ends right after that byte: {1} gives 16 + 2 + 1 = 19, {1, 0, ...} gives 17 and {0,
    // 0} gives 16.
    int flags;
    const char* type;
  } cases[] = {{{1}, 19, ""}, {{1, 0, 4, 'O', 'o', 'p', 's'}, 17, "Oops"}, {{0, 0}, 16, ""}};
  for (const Case& c : cases) {
    ServerPipe p("4.1");
    p.toRunning(4, 1);
    Bytes close;
    putU16(close, 19);
    close.push_back(3);
    for (char ch : std::string("bye"))
      close.push_back(static_cast<uint8_t>(ch));
    close.insert(close.end(), c.tail.begin(), c.tail.end());
    p.sendByteByByte(frame(close));
    EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_CLOSING);
    EXPECT_EQ(p.conn.closeInfo.flags, c.flags);
    EXPECT_STREQ(p.conn.closeInfo.type, c.type);
    EXPECT_STREQ(p.conn.closeInfo.text, "bye");
    // Nothing is told back to a client that closed.
    EXPECT_TRUE(p.takeOutput().empty());
  }
}

TEST(SProtoTest, InvalidTypesByLayerAndState)
{
  struct Case {
    const char* what;
    bool v3;
    bool running;
    int type;
    const char* error;
  } cases[] = {
      {"3.x type 1", true, true, 1, "RFB protocol error: invalid message type 1"},
      {"3.x type 7", true, true, 7, "RFB protocol error: invalid message type 7"},
      {"3.x type 16", true, true, 16, "RFB protocol error: invalid message type 16"},
      {"4.x ClientInit again", false, true, 16, "RFB protocol error: invalid message type 16"},
      {"4.x type 1", false, true, 1, "RFB protocol error: invalid message type 1"},
      {"4.x Sync before ClientInit", false, false, 20,
       "RFB protocol error: invalid init message type 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerPipe p(c.v3 ? "3.8" : "4.1");
    if (c.running) {
      p.toRunning(c.v3 ? 3 : 4, c.v3 ? 8 : 1);
    } else {
      // Stops one step short of running: the version and the byte 1 are sent but no ClientInit, so
      // the init rules apply and even a Sync is refused, with a different error text.
      p.conn.start();
      p.send(testsupport::versionBytes(4, 1));
      p.send({1});
      ASSERT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_CLIENT_INIT);
    }
    Bytes msg;
    if (c.v3) {
      // The type byte alone must be enough to raise the error, since no body follows.
      msg.push_back(static_cast<uint8_t>(c.type));
    } else {
      Bytes body;
      putU16(body, c.type);
      body.insert(body.end(), 8, 0);
      msg = frame(body);
    }
    EXPECT_EQ(p.errorOf(msg), c.error);
  }
}

// The four extra bytes lie inside the first frame. If they were not skipped, they would be taken
// for the start of the next frame and the second key event would be lost.
TEST(SProtoTest, Rfb4DropsWhatABodyLeaves)
{
  ServerPipe p("4.1");
  p.toRunning(4, 1);
  Message key = sharedMessages(false)[3];
  Bytes twice = v4Message(key, {9, 9, 9, 9});
  Bytes again = v4Message(key);
  twice.insert(twice.end(), again.begin(), again.end());
  p.send(twice);
  EXPECT_EQ(p.cb.events, (Events{"key 0xff0d 1", "key 0xff0d 1"}));
}

// Close is accepted in the state where Sync is refused. The text is empty and the message ends
// after the flag byte 1, so the flags are 16 + 2 + 1 = 19.
TEST(SProtoTest, Rfb4CloseBeforeClientInit)
{
  ServerPipe p("4.1");
  p.conn.start();
  p.send(testsupport::versionBytes(4, 1));
  p.send({1});
  Bytes close;
  putU16(close, 19);
  close.push_back(0);
  close.push_back(1);
  p.send(frame(close));
  EXPECT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_CLOSING);
  EXPECT_EQ(p.conn.closeInfo.flags, 19);
}

TEST(SProtoTest, Rfb3BytesWhileExtensionsNegotiate)
{
  ServerPipe p("3.8");
  Unready ext;
  p.conn.setExtension(&ext, true);
  p.conn.start();
  p.send(testsupport::versionBytes(3, 8));
  // The first 1 picks the security type and the second is the ClientInit.
  p.send({1});
  p.send({1});
  ASSERT_EQ(p.conn.state, rfb::SConnection::RFBSTATE_INIT_EXTS);
  // Without input, processMsg only reports that there is nothing to do; the error needs an actual
  // byte.
  EXPECT_FALSE(p.conn.processMsg());
  EXPECT_EQ(p.errorOf({2}), "RFB protocol error: invalid RFB 3 init exts message");
  // Declared after the pipe, the extension is destroyed before it, so it has to be taken out of
  // the connection while it still exists.
  p.conn.setExtension(&ext, false);
}

TEST(SProtoTest, CutTextLimits)
{
  auto cutHeader = [](unsigned len) {
    Bytes v = {6, 0, 0, 0};
    putU32(v, len);
    return v;
  };
  {
    ServerPipe p("3.8");
    p.toRunning(3, 8);
    // The length has its top bit set and is refused from the header alone, before any text
    // arrives.
    EXPECT_EQ(p.errorOf(cutHeader(0x80000000u)), "RFB protocol error: CutText too long");
  }
  {
    ServerPipe p("3.8");
    p.toRunning(3, 8);
    // A zero length needs no further bytes, so the empty text is delivered at once.
    p.send(cutHeader(0));
    EXPECT_EQ(p.cb.events, (Events{"cutText "}));
  }
  {
    // Above the limit: consumed and delivered empty.
    ServerPipe p("3.8");
    p.toRunning(3, 8);
    p.conn.proto->maxCutText = 4;
    p.send(cutHeader(5));
    p.send(bytesOf("abc"));
    EXPECT_TRUE(p.cb.events.empty());
    p.send(bytesOf("de"));
    // This pointer message, itself split in two, shows that exactly five bytes were skipped: a
    // byte too many or too few would shift its type.
    p.send({5, 1});
    p.send({0, 2, 0, 3});
    EXPECT_EQ(p.cb.events, (Events{"cutText ", "pointer 2,3 1 0"}));
  }
  {
    // Three pieces over three calls, delivered once, whole.
    ServerPipe p("3.8");
    p.toRunning(3, 8);
    p.send(cutHeader(9));
    p.send(bytesOf("abc"));
    p.send(bytesOf("def"));
    EXPECT_TRUE(p.cb.events.empty());
    p.send(bytesOf("ghi"));
    EXPECT_EQ(p.cb.events, (Events{"cutText abcdefghi"}));
  }
}

TEST(SProtoTest, KeepAliveByLayer)
{
  {
    // 3.x peers get none: the timer is never started and a due one sends
    // nothing.
    ServerPipe p("3.8");
    p.toRunning(3, 8);
    EXPECT_EQ(p.conn.keepAliveTimer.manager, nullptr);
    EXPECT_FALSE(p.conn.proto->canSendSync());
    // Calls the handler directly, as if the timer had run out, so the test does not have to wait.
    p.conn.timeout(&p.conn.keepAliveTimer);
    EXPECT_TRUE(p.takeOutput().empty());
  }
  {
    ServerPipe p("4.1");
    p.conn.start();
    p.send(testsupport::versionBytes(4, 1));
    EXPECT_NE(p.conn.keepAliveTimer.manager, nullptr);
    // Not before the client is running.
    p.takeOutput();
    EXPECT_FALSE(p.conn.proto->canSendSync());
    p.conn.timeout(&p.conn.keepAliveTimer);
    EXPECT_TRUE(p.takeOutput().empty());
    p.send({1});
    // In 4.x the ClientInit is a framed message of type 16, and it is what lets keep-alives start.
    p.send(frame({0, 16, 1}));
    p.takeOutput();
    EXPECT_TRUE(p.conn.proto->canSendSync());
    p.conn.timeout(&p.conn.keepAliveTimer);
    // The keep-alive is a Sync request: type 20, the id 0xceeba117 and reply flag 0. The client's
    // answer repeats the id with flag 1.
    EXPECT_EQ(p.takeOutput(), frame({0, 20, 0xce, 0xeb, 0xa1, 0x17, 0}));
    // The reply arrives as a Sync message.
    p.send(frame({0, 20, 0xce, 0xeb, 0xa1, 0x17, 1}));
    EXPECT_EQ(p.cb.events.back(), "sync 0xceeba117 1");
  }
}

TEST(SProtoTest, MinorVersionsByLayer)
{
  struct Case {
    int major, minor;
    // The minor version after the server's adjustment. Within major 3, 0 and 5 become 3 and 14
    // becomes 8; a refused version keeps the number the client sent.
    int minorInUse;
    bool adjusted;
    const char* error;
  } cases[] = {
      {3, 3, 3, false, ""},  {3, 5, 3, true, ""},  {3, 7, 7, false, ""},
      {3, 8, 8, false, ""},  {3, 14, 8, true, ""}, {3, 0, 3, true, ""},
      {4, 0, 0, false, ""},  {4, 1, 1, false, ""},
      {4, 2, 2, false, "RFB protocol error: bad protocol version"},
      {2, 0, 0, false, "RFB protocol error: bad protocol version 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    ServerPipe p("4.1");
    p.conn.start();
    EXPECT_EQ(p.errorOf(testsupport::versionBytes(c.major, c.minor)), c.error);
    EXPECT_EQ(p.conn.minorVersion, c.minorInUse);
    EXPECT_EQ(p.conn.versionAdjusted, c.adjusted);
    // A protocol handler exists exactly when no error is expected, so a refused version must leave
    // the pointer null.
    EXPECT_EQ(p.conn.proto != nullptr, *c.error == 0);
  }
}
