#include "lib1/io/MsgIpc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib1/io/FdIo.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStreamV4.h"
#include "tests/lib1/io/support/SelectManager.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/InChild.h"

namespace {

using testsupport::LogCapture;
using testsupport::testLogger;

typedef std::vector<uint8_t> Bytes;

Bytes pattern(int n, int seed)
{
  Bytes b(n);
  for (int i = 0; i < n; i++)
    b[i] = static_cast<uint8_t>(i * 131 + seed);
  return b;
}

Bytes readRest(rdr::FramedInStream* is)
{
  Bytes body;
  while (!is->atEnd()) {
    if (is->getPtr() == is->getEnd())
      is->check(true, 1);
    body.insert(body.end(), is->getPtr(), is->getEnd());
    is->setPtr(is->getEnd());
  }
  return body;
}

void send(io::MsgIpc& ch, const char* name, const Bytes& body)
{
  rdr::FramedOutStream* os = ch.startMessage(name);
  if (!body.empty())
    os->writeBytes(body.data(), static_cast<int>(body.size()));
  os->endMsg(true);
}

// Keeps the body of every message it is given.
class Collector : public io::MsgIpc::Reader {
public:
  Collector(io::MsgIpc* ch, std::vector<const char*> names) : io::MsgIpc::Reader(ch)
  {
    for (const char* n : names)
      ch->registerReader(n, this);
  }
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    got.push_back(name);
    bodies.push_back(readRest(is));
    return true;
  }

  std::vector<std::string> got;
  std::vector<Bytes> bodies;
};

// ---------------------------------------------------------------------------
// The root coprocess's side of the two-process tests: a forked child that
// serves "RootCoprocess" on its end of a socket pair until the stream ends.

enum ChildExit {
  sawEndBetweenMessages = 10,
  sawOtherError = 11,
  leftInsideMessage = 12,
  stateWrongAfterEnd = 13,
};

class EchoReader : public io::MsgIpc::Reader {
public:
  explicit EchoReader(io::MsgIpc* ch) : io::MsgIpc::Reader(ch)
  {
    ch->registerReader("echo", this);
    ch->registerReader("log", this);
    ch->registerReader("half", this);
  }

  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* ch) override
  {
    if (strcmp(name, "echo") == 0) {
      rdr::FramedOutStream* reply = ch->startMessage("echoResult");
      is->copyToEnd(reply);
      reply->endMsg(true);
    } else if (strcmp(name, "log") == 0) {
      // What this side's log writer "Ipc" has emitted so far.
      rdr::FramedOutStream* reply = ch->startMessage("logResult");
      const std::vector<testsupport::LogLine>& lines = testLogger().lines;
      reply->writeU32(static_cast<uint32_t>(lines.size()));
      for (const testsupport::LogLine& l : lines) {
        reply->writeU8(static_cast<uint8_t>(l.level));
        reply->writeString(l.text.c_str(), 0);
      }
      reply->endMsg(true);
    } else {
      // A reply that breaks off inside its first frame: a header promising
      // 32 bytes, the name and 5 of the body bytes, then the process ends.
      static const uint8_t partial[] = {0x00, 0x20, 10,  'e', 'c', 'h', 'o', 'R', 'e',
                                        's',  'u',  'l', 't', 1,   2,   3,   4,   5};
      rdr::OutStream* raw = ch->getIo()->out;
      raw->writeBytes(partial, sizeof(partial));
      raw->flush();
      _exit(leftInsideMessage);
    }
    return true;
  }
};

[[noreturn]] void serveCoprocess(int fd)
{
  LogCapture capture("Ipc:test:100");
  io::MsgIpc ch(nullptr, "RootCoprocess", true);
  ch.accept(new io::FdIo(fd, true, false, -1, -1, true));
  EchoReader echo(&ch);
  for (;;) {
    try {
      ch.readMessage();
    } catch (rdr::EndOfStream&) {
      // Between messages the machine is back at its start: the next read
      // meets the end of the stream again rather than a refusal.
      try {
        ch.readMessage();
      } catch (rdr::EndOfStream&) {
        _exit(sawEndBetweenMessages);
      } catch (...) {
      }
      _exit(stateWrongAfterEnd);
    } catch (plat::Exception& e) {
      fprintf(stderr, "coprocess: %s\n", e.text);
      _exit(sawOtherError);
    }
  }
}

class CoprocessTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    int fds[2];
    createSocketPair(fds);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      serveCoprocess(fds[1]);
    }
    close(fds[1]);
    ch.reset(new io::MsgIpc(nullptr, "root", true));
    ch->accept(new io::FdIo(fds[0], true, false, -1, -1, true));
    replies.reset(new Collector(ch.get(), {"echoResult", "logResult", "otherResult"}));
  }

  // Closing this end is what ends the coprocess; its status tells what it
  // saw last.
  int finish()
  {
    replies.reset();
    ch.reset();
    int status = testsupport::waitStatus(child);
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
  }

  void TearDown() override
  {
    if (child > 0) {
      EXPECT_EQ(finish(), sawEndBetweenMessages);
    }
  }

  Bytes echo(const Bytes& body)
  {
    send(*ch, "echo", body);
    ch->readMessage("echoResult");
    Bytes got = replies->bodies.back();
    replies->bodies.clear();
    replies->got.clear();
    return got;
  }

  // The coprocess's log lines, each as "<level> <text>".
  std::vector<std::string> coprocessLog()
  {
    send(*ch, "log", Bytes());
    ch->readMessage("logResult");
    Bytes b = replies->bodies.back();
    replies->bodies.clear();
    replies->got.clear();
    rdr::MemInStream is(b.data(), static_cast<int>(b.size()));
    std::vector<std::string> lines;
    for (uint32_t n = is.readU32(); n > 0; n--) {
      int level = is.readU8();
      std::unique_ptr<char[]> text(is.readString(4096));
      lines.push_back(std::to_string(level) + " " + text.get());
    }
    return lines;
  }

  pid_t child = -1;
  std::unique_ptr<io::MsgIpc> ch;
  std::unique_ptr<Collector> replies;
};

TEST_F(CoprocessTest, EchoesBodiesAroundFrameBoundaries)
{
  for (int size : {0, 1, 32766, 32767, 100000}) {
    Bytes body = pattern(size, size);
    EXPECT_EQ(echo(body), body) << size;
  }
  // Several requests in a row before any reply is read.
  for (int i = 0; i < 3; i++)
    send(*ch, "echo", pattern(40000 + i, i));
  for (int i = 0; i < 3; i++) {
    ch->readMessage("echoResult");
    EXPECT_EQ(replies->bodies.back(), pattern(40000 + i, i));
  }
}

TEST_F(CoprocessTest, UnknownNamesAreLoggedAndSkipped)
{
  send(*ch, "nosuch", pattern(70000, 1));
  send(*ch, "", pattern(3, 2));
  EXPECT_EQ(echo(pattern(5, 3)), pattern(5, 3));
  std::vector<std::string> log = coprocessLog();
  EXPECT_EQ(log, (std::vector<std::string>{"30 RootCoprocess: Bad msg name 'nosuch'",
                                           "30 RootCoprocess: Bad msg name ''"}));
}

TEST_F(CoprocessTest, AWrongReplyNameIsRaisedAndTheNextReadWorks)
{
  LogCapture capture("Ipc:test:100");
  send(*ch, "echo", pattern(10, 4));
  try {
    ch->readMessage("otherResult");
    FAIL() << "no mismatch";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "MsgIpc: expected message otherResult, got echoResult");
  }
  // The mismatching reply was skipped, although a reader has its name.
  EXPECT_TRUE(replies->bodies.empty());
  ASSERT_EQ(testLogger().lines.size(), 1u);
  EXPECT_EQ(testLogger().lines[0].level, 30);
  EXPECT_EQ(testLogger().lines[0].text, "root: MsgIpc: expected message otherResult, got echoResult");

  EXPECT_EQ(echo(pattern(20, 5)), pattern(20, 5));
}

TEST_F(CoprocessTest, EndOfStreamInsideAMessageStopsTheChannel)
{
  LogCapture capture("Ipc:test:100");
  send(*ch, "half", Bytes());
  EXPECT_THROW(ch->readMessage("echoResult"), rdr::EndOfStream);
  std::vector<std::string> log;
  for (const testsupport::LogLine& l : testLogger().lines)
    log.push_back(std::to_string(l.level) + " " + l.text);
  EXPECT_EQ(log, (std::vector<std::string>{"30 root: End of stream",
                                           "0 root: skip error: End of stream"}));
  testLogger().lines.clear();
  try {
    ch->readMessage("echoResult");
    FAIL() << "read after a failed skip";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "MsgIpc::readMessage: not in state startMsg");
  }
  // Refused without reading or logging.
  EXPECT_TRUE(testLogger().lines.empty());
  EXPECT_EQ(finish(), leftInsideMessage);
}

// ---------------------------------------------------------------------------
// One process: two channels on the ends of a socket pair, small messages.

class ChannelPair : public ::testing::Test {
protected:
  void SetUp() override
  {
    createSocketPair(fds);
    a.accept(new io::FdIo(fds[0], true, false, -1, -1, true));
    b.accept(new io::FdIo(fds[1], true, false, -1, -1, true));
  }

  int fds[2];
  io::MsgIpc a{nullptr, "a", true};
  io::MsgIpc b{nullptr, "b", true};
};

TEST_F(ChannelPair, LongNamesAreCutAt255Bytes)
{
  std::string name(300, 'n');
  a.startMessage(name.c_str())->endMsg(true);
  uint8_t wire[300];
  ASSERT_EQ(read(fds[1], wire, sizeof(wire)), 2 + 1 + 255);
  // One last frame of 256 payload bytes: the length byte and the name.
  EXPECT_EQ(wire[0], 0x81);
  EXPECT_EQ(wire[1], 0x00);
  EXPECT_EQ(wire[2], 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire + 3), 255), name.substr(0, 255));
}

TEST_F(ChannelPair, ReadersByNameReplacementAndRemoval)
{
  LogCapture capture("Ipc:test:30");
  Collector four(&b, {"w", "x", "y", "z"});
  auto first = std::make_unique<Collector>(&b, std::vector<const char*>{"shared"});
  Collector second(&b, {"shared"});

  send(a, "shared", pattern(4, 1));
  b.readMessage();
  EXPECT_TRUE(first->got.empty());
  EXPECT_EQ(second.got, std::vector<std::string>{"shared"});
  // The first reader's destructor leaves the entry that now points elsewhere.
  first.reset();
  send(a, "shared", pattern(4, 2));
  b.readMessage("shared");
  EXPECT_EQ(second.bodies.back(), pattern(4, 2));

  send(a, "y", pattern(2, 3));
  b.readMessage();
  EXPECT_EQ(four.got, std::vector<std::string>{"y"});
  b.removeReader(&four);
  for (const char* n : {"w", "x", "y", "z"})
    send(a, n, Bytes());
  for (int i = 0; i < 4; i++)
    b.readMessage();
  EXPECT_EQ(four.got.size(), 1u);
  EXPECT_EQ(testLogger().textsOf("Ipc"),
            (std::vector<std::string>{"b: Bad msg name 'w'", "b: Bad msg name 'x'",
                                      "b: Bad msg name 'y'", "b: Bad msg name 'z'"}));
  // A second removal finds nothing, and the reader's destructor none either.
  b.removeReader(&four);
}

// A reader of messages that the peer sends on its own, as a security phase
// that the other side ends.
class UnaskedCollector : public Collector {
public:
  using Collector::Collector;
  bool takesUnasked() const override { return true; }
};

TEST_F(ChannelPair, AWaitForAReplyHandsUnaskedMessagesToTheirReaderAndGoesOn)
{
  UnaskedCollector phases(&b, {"phase-1", "phase-2"});
  Collector replies(&b, {"checkResult", "other"});
  send(a, "phase-1", pattern(3, 1));
  send(a, "phase-2", pattern(70000, 2));
  send(a, "checkResult", pattern(5, 3));
  b.readMessage("checkResult");
  EXPECT_EQ(phases.got, (std::vector<std::string>{"phase-1", "phase-2"}));
  EXPECT_EQ(phases.bodies[1], pattern(70000, 2));
  EXPECT_EQ(replies.got, std::vector<std::string>{"checkResult"});

  // Only such readers: any other name still fails the wait, whether it has
  // a reader or none, and the channel reads on afterwards.
  for (const char* name : {"other", "nosuch"}) {
    send(a, name, pattern(4, 4));
    try {
      b.readMessage("checkResult");
      FAIL() << name;
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.text), std::string("MsgIpc: expected message checkResult, got ") + name);
    }
  }
  EXPECT_EQ(replies.got, std::vector<std::string>{"checkResult"});
  send(a, "phase-1", Bytes());
  b.readMessage();
  EXPECT_EQ(phases.got.size(), 3u);
}

TEST_F(ChannelPair, MessagesReadInWithAnEarlierOneAreBuffered)
{
  Collector got(&b, {"one", "two"});
  EXPECT_FALSE(b.inputBuffered());
  send(a, "one", pattern(3, 1));
  send(a, "two", pattern(3, 2));
  // Both wait in the socket: the first read takes the second in too, and
  // the descriptor has nothing more to report.
  b.readMessage();
  EXPECT_TRUE(b.inputBuffered());
  b.readMessage();
  EXPECT_FALSE(b.inputBuffered());
  EXPECT_EQ(got.got, (std::vector<std::string>{"one", "two"}));
  io::MsgIpc detached(nullptr, "detached", true);
  EXPECT_FALSE(detached.inputBuffered());
}

// Reads a few bytes of each body and leaves the rest; optionally deletes
// itself or fails while doing so.
class Nibbler : public io::MsgIpc::Reader {
public:
  enum Mode { Keep, DeleteSelf, Fail };
  Nibbler(io::MsgIpc* ch, Mode mode, std::vector<int>* seen)
    : io::MsgIpc::Reader(ch), mode(mode), seen(seen)
  {
    ch->registerReader("nibble", this);
    ch->registerReader("nibble2", this);
  }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    uint8_t head[3];
    seen->push_back(is->readBytes(head, 3)[0]);
    if (mode == Fail)
      throw plat::Exception("reader failed");
    if (mode == DeleteSelf) {
      delete this;
      // Whatever it answers now, it is not called again for this message.
      return false;
    }
    return true;
  }

  Mode mode;
  std::vector<int>* seen;
};

TEST_F(ChannelPair, TheRestOfAMessageIsSkippedWhateverTheReaderDid)
{
  LogCapture capture("Ipc:test:30");
  std::vector<int> seen;
  Collector after(&b, {"after"});
  {
    Nibbler keep(&b, Nibbler::Keep, &seen);
    send(a, "nibble", pattern(40000, 7));
    send(a, "after", pattern(10, 8));
    b.readMessage();
    b.readMessage();
    EXPECT_EQ(after.bodies.back(), pattern(10, 8));
  }

  new Nibbler(&b, Nibbler::DeleteSelf, &seen);
  send(a, "nibble", pattern(5000, 9));
  send(a, "nibble2", pattern(5000, 10));
  send(a, "after", pattern(10, 11));
  b.readMessage();
  // Its second name went with it.
  b.readMessage();
  b.readMessage();
  EXPECT_EQ(after.bodies.back(), pattern(10, 11));
  EXPECT_EQ(seen, (std::vector<int>{7, 9}));

  Nibbler failing(&b, Nibbler::Fail, &seen);
  send(a, "nibble", pattern(300, 12));
  send(a, "after", pattern(10, 13));
  try {
    b.readMessage();
    FAIL() << "reader failure not raised";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.text, "reader failed");
  }
  b.readMessage();
  EXPECT_EQ(after.bodies.back(), pattern(10, 13));
  EXPECT_EQ(testLogger().textsOf("Ipc"),
            (std::vector<std::string>{"b: Bad msg name 'nibble2'", "b: reader failed"}));
}

TEST(MsgIpcTest, ReadersOutliveTheirChannel)
{
  auto ch = std::make_unique<io::MsgIpc>(nullptr, "gone", true);
  Collector one(ch.get(), {"p", "q"});
  Collector two(ch.get(), {"r"});
  ch.reset();
  EXPECT_EQ(one.ipc, nullptr);
  EXPECT_EQ(two.ipc, nullptr);
  // Their destructors run after this without touching the channel.
}

TEST(MsgIpcTest, MessagesWithoutATransportAreDiscarded)
{
  LogCapture capture("Ipc:test:100");
  io::MsgIpc quiet(nullptr, "quiet", true, false);
  io::MsgIpc loud(nullptr, "loud", true, true);
  for (io::MsgIpc* ch : {&quiet, &loud}) {
    rdr::FramedOutStream* os = ch->startMessage("hello");
    os->writeBytes(pattern(50000, 1).data(), 50000);
    os->endMsg(true);
  }
  EXPECT_EQ(testLogger().textsOf("Ipc"), std::vector<std::string>{"loud: Discarding message 'hello'"});
  EXPECT_EQ(testLogger().lines.back().level, 100);
}

// A channel that is not suspended is driven by its transport's events; its
// reads never wait, and a message that arrives a byte at a time is read from
// the checkpoints.
// Keeps what it has read across calls and checkpoints after every piece, so
// that a body longer than the input buffer is read as it arrives.
class PiecewiseCollector : public io::MsgIpc::Reader {
public:
  PiecewiseCollector(io::MsgIpc* ch, std::vector<const char*> names) : io::MsgIpc::Reader(ch)
  {
    for (const char* n : names)
      ch->registerReader(n, this);
  }
  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    while (!is->atEnd()) {
      if (is->getPtr() == is->getEnd())
        is->check(true, 1);
      partial.insert(partial.end(), is->getPtr(), is->getEnd());
      is->setPtr(is->getEnd());
      is->checkpoint();
    }
    got.push_back(name);
    bodies.push_back(partial);
    partial.clear();
    return true;
  }

  Bytes partial;
  std::vector<std::string> got;
  std::vector<Bytes> bodies;
};

class Owner : public io::MsgIpc::Owner {
public:
  void msgIpcClosed(io::MsgIpc* ch) override { closedWith = ch; }
  io::MsgIpc* closedWith = nullptr;
};

// A channel whose reads do not wait, driven by a select() loop, on one end
// of a socket pair whose other end the test writes and closes.
struct DrivenChannel {
  DrivenChannel()
  {
    createSocketPair(fds);
    ch.accept(new io::FdIo(fds[1], true, false, -1, -1, true));
  }
  iotest::SelectManager mgr;
  int fds[2];
  Owner owner;
  io::MsgIpc ch{&owner, "driven", false};
};

TEST(MsgIpcTest, HandlerDrivenChannelReadsPiecewiseAndNoticesTheEnd)
{
  LogCapture capture("Ipc:test:100");
  DrivenChannel driven;
  iotest::SelectManager& mgr = driven.mgr;
  int* fds = driven.fds;
  Owner& owner = driven.owner;
  io::MsgIpc& ch = driven.ch;
  PiecewiseCollector got(&ch, {"one", "two"});

  // Nothing there: the read does not wait.
  ch.readMessage();
  EXPECT_TRUE(got.got.empty());

  // The wire form of two messages, written out one byte at a time.
  rdr::MemOutStream wire;
  {
    rdr::OutStreamV4 framed(&wire);
    framed.startMsg();
    framed.writeString8("one");
    framed.writeBytes(pattern(40000, 1).data(), 40000);
    framed.endMsg(false);
    framed.startMsg();
    framed.writeString8("two");
    framed.endMsg(false);
  }
  const uint8_t* bytes = wire.data();
  for (int i = 0; i < wire.length(); i++) {
    ASSERT_EQ(write(fds[0], bytes + i, 1), 1) << i;
    if (i % 97 == 0 || i + 1 == wire.length())
      mgr.runOnce(0);
  }
  ASSERT_TRUE(mgr.runUntil([&] { return got.got.size() == 2; }));
  EXPECT_EQ(got.got, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(got.bodies[0], pattern(40000, 1));
  EXPECT_TRUE(got.bodies[1].empty());

  // The peer goes away: the channel logs it, shuts the transport down and
  // tells its owner once the shutdown is complete.
  close(fds[0]);
  ASSERT_TRUE(mgr.runUntil([&] { return owner.closedWith != nullptr; }));
  EXPECT_EQ(owner.closedWith, &ch);
  EXPECT_EQ(ch.getIo(), nullptr);
  EXPECT_EQ(testLogger().textsOf("Ipc"), std::vector<std::string>{"driven: End of stream"});
}

// Asks to be called once more before every attempt to read its U16 body,
// also after an attempt that ran out of input: a reader may answer "not
// yet" without reading, and only the next readiness of the descriptor
// calls it again.
class AsksTwice : public io::MsgIpc::Reader {
public:
  explicit AsksTwice(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) { ch->registerReader("slow", this); }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    calls++;
    armed = !armed;
    if (armed)
      return false;
    values.push_back(is->readU16());
    return true;
  }
  bool armed = false;
  int calls = 0;
  std::vector<int> values;
};

// The peer's bytes in the order they are written; a pass of a
// level-triggered loop runs after each part until the reader has been
// called as often as given, then the peer closes.
struct Part {
  Bytes bytes;
  int callsAfter;
};

// A reader that answered "not yet" on the pass that first met the end of
// the stream is called again, since the closed descriptor stays readable:
// the channel ends in both loops that drive channels, the event-driven one
// and the blocking reads of the coprocess.
TEST(MsgIpcTest, AChannelWhoseReaderAskedToBeCalledAgainStillEndsOnAClosedPeer)
{
  LogCapture capture("Ipc:test:100");
  // One last frame of 7 bytes: the name, then the U16 body.
  const Bytes head = {0x80, 7, 4, 's', 'l', 'o', 'w'};
  Bytes whole = head;
  whole.insert(whole.end(), {0x12, 0x34});
  const struct {
    const char* what;
    std::vector<Part> parts;
    int calls;
    std::vector<int> values;
  } cases[] = {
      // Not yet; a read that runs out of input; not yet again as the end
      // comes; the read that meets the end.
      {"the end inside the body", {{head, 1}, {{0x12}, 2}}, 4, {}},
      {"the end after a whole message", {{whole, 1}}, 2, {0x1234}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenChannel driven;
    AsksTwice reader(&driven.ch);
    for (const Part& part : c.parts) {
      ASSERT_EQ(write(driven.fds[0], part.bytes.data(), part.bytes.size()),
                static_cast<ssize_t>(part.bytes.size()));
      ASSERT_TRUE(driven.mgr.runUntil([&] { return reader.calls == part.callsAfter; }));
    }
    close(driven.fds[0]);
    ASSERT_TRUE(driven.mgr.runUntil([&] { return driven.owner.closedWith != nullptr; }));
    EXPECT_EQ(driven.ch.getIo(), nullptr);
    EXPECT_EQ(reader.calls, c.calls);
    EXPECT_EQ(reader.values, c.values);
  }

  // The coprocess's blocking reads call the reader again at once and wait
  // in the read, which meets the end.
  int fds[2];
  createSocketPair(fds);
  io::MsgIpc ch(nullptr, "RootCoprocess", true);
  ch.accept(new io::FdIo(fds[1], true, false, -1, -1, true));
  AsksTwice reader(&ch);
  ASSERT_EQ(write(fds[0], head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(fds[0], "\x12", 1), 1);
  close(fds[0]);
  EXPECT_THROW(ch.readMessage(), rdr::EndOfStream);
  EXPECT_EQ(reader.calls, 2);
}

// A waiting peer and a channel whose reads do not wait (it is not
// suspended), on the ends of a socket pair.
struct DrivenPair {
  DrivenPair()
  {
    createSocketPair(fds);
    peer.accept(new io::FdIo(fds[0]));
    ch.accept(new io::FdIo(fds[1]));
  }
  int fds[2];
  io::MsgIpc peer{nullptr, "peer", true};
  io::MsgIpc ch{nullptr, "driven", false};
};

// A wait for a reply over a stream that does not wait returns when no
// message can begin, also after it has handed on a message the peer sent on
// its own; the reply is read by a later call. Run in a child, so that a wait
// that never ends fails the test instead of hanging it.
TEST(MsgIpcTest, AWaitForAReplyOverAStreamThatDoesNotWaitReturnsWhenNoMessageCanBegin)
{
  EXPECT_EQ(testsupport::runInChild([] {
              iotest::SelectManager mgr;
              DrivenPair pair;
              io::MsgIpc& peer = pair.peer;
              io::MsgIpc& ch = pair.ch;
              UnaskedCollector phases(&ch, {"phase"});
              Collector replies(&ch, {"reply"});

              ch.readMessage("reply");
              EXPECT_TRUE(phases.got.empty());
              EXPECT_TRUE(replies.got.empty());

              send(peer, "phase", pattern(3, 1));
              ch.readMessage("reply");
              EXPECT_EQ(phases.got, std::vector<std::string>{"phase"});
              EXPECT_TRUE(replies.got.empty());

              send(peer, "reply", pattern(4, 2));
              ch.readMessage("reply");
              EXPECT_EQ(replies.got, std::vector<std::string>{"reply"});
              EXPECT_EQ(replies.bodies[0], pattern(4, 2));
            }),
            0);
}

// The reply name belongs to the caller of readMessage: a failure from
// outside the exception family leaves the machine where it was, and the
// input-ready path that carries on must not meet the caller's name.
class ThrowsOnce : public io::MsgIpc::Reader {
public:
  explicit ThrowsOnce(io::MsgIpc* ch) : io::MsgIpc::Reader(ch) { ch->registerReader("x", this); }
  bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
  {
    if (!thrown) {
      thrown = true;
      throw std::logic_error("not a platform failure");
    }
    readRest(is);
    calls++;
    return true;
  }
  bool thrown = false;
  int calls = 0;
};

TEST(MsgIpcTest, AForeignFailureLeavesNoReplyNameBehind)
{
  iotest::SelectManager mgr;
  DrivenPair pair;
  io::MsgIpc& peer = pair.peer;
  io::MsgIpc& ch = pair.ch;
  ThrowsOnce x(&ch);
  Collector y(&ch, {"y"});

  send(peer, "x", pattern(3, 1));
  {
    std::string expected = "x";
    EXPECT_THROW(ch.readMessage(expected.c_str()), std::logic_error);
  }
  // Still dispatching: a read is refused, the event path finishes the
  // message and reads the next one by its own name.
  EXPECT_THROW(ch.readMessage(), plat::Exception);
  send(peer, "y", pattern(4, 2));
  ASSERT_TRUE(mgr.runUntil([&] { return y.got.size() == 1; }));
  EXPECT_EQ(x.calls, 1);
  EXPECT_EQ(y.bodies[0], pattern(4, 2));
}

}  // namespace
