// The server message writers of RFB 3 and RFB 4, byte for byte.

#include "libs/rfb/SMsgWriter.h"

#include <gtest/gtest.h>

#include "lib1/plat/BoolParameter.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib2/rfb/ColourMap.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Rect.h"
#include "lib2/rfb/Region.h"
#include "lib2/rfb/CursorWithMask.h"
#include "libs/rfb/CursorSource.h"
#include "libs/rfb/Encoder.h"
#include "libs/rfb/SMsgWriterV3.h"
#include "libs/rfb/SMsgWriterV4.h"
#include "libs/rfb/SMsgWriterV5.h"
#include "libs/rfb/UpdateInfo.h"
#include "tests/libs/rfb/support/ServerFixture.h"
#include "tests/support/RecordingLogger.h"

using testsupport::bytesOf;
using testsupport::cat;
using testsupport::u16s;
using testsupport::u32;
using testsupport::frame;
using testsupport::putU16;
using testsupport::putU32;
typedef std::vector<uint8_t> Bytes;

namespace {

// Takes the expected bytes from PixelFormat's own writer, so the tests check where the format
// stands in a message and not its layout.
Bytes pfBytes(const PixelFormat& pf)
{
  rdr::MemOutStream out;
  pf.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

// A connection at a version with a writer of that version over out.
struct WriterFixture {
  // Sets the version fields directly, with no handshake. A major version of 3 gets the RFB 3
  // writer and any other the RFB 4 one. The rgb565 format has two bytes a pixel, which rawBody
  // counts on.
  WriterFixture(int major, int minor) : conn(&cb)
  {
    conn.majorVersion = major;
    conn.minorVersion = minor;
    conn.width = 800;
    conn.height = 600;
    conn.pf = PixelFormat::rgb565();
    if (major == 3)
      writer = new rfb::SMsgWriterV3(&conn, &out);
    else
      writer = new rfb::SMsgWriterV4(&conn, &out);
  }
  // The body runs before the members are destroyed, so the writer goes while the connection and
  // stream it points to still exist. The statistics test relies on this moment, since the writer
  // logs its totals as it is destroyed.
  ~WriterFixture() { delete writer; }

  // Empties the stream as well, so a call returns just what was written since the one before.
  Bytes take()
  {
    Bytes v(out.data(), out.data() + out.length());
    out.clear();
    return v;
  }

  testsupport::RecordingCallback cb;
  rfb::SConnection conn;
  rdr::MemOutStream out;
  rfb::SMsgWriter* writer;
  testsupport::RawEncoderRegistration raw;
};

class OneColour : public rfb::ColourMap {
public:
  void lookup(unsigned index, rfb::Colour& out) override
  {
    // Index 7 has its own colour; a writer that looked up another index would send 1, 2, 3 and
    // fail the comparison.
    out = index == 7 ? rfb::Colour(255, 0, 128) : rfb::Colour(1, 2, 3);
  }
  int numColours() const override { return 256; }
  uint32_t pixelFromColour(const rfb::Colour&) override { return 0; }
};

// Sends a CopyRect where a cursor would go, so that its place in the update
// shows.
class CopyCursor : public rfb::CursorSource {
public:
  explicit CopyCursor(rfb::SMsgWriter* w) : writer(w) {}
  void sendCursor() override { writer->writeCopyRect(Rect(1, 1, 2, 2), 0, 0); }
  rfb::SMsgWriter* writer;
};

// Stops after the first row of every rectangle, or sends nothing at all.
class Stopper : public rfb::Encoder {
public:
  Stopper(rfb::SMsgWriter* w, int e) : rfb::Encoder(w, e) {}
  bool writeRect(const Rect& r, rfb::ImageGetter*, void*, int, Rect* actual) override
  {
    // Returns before touching *actual, which stands for a limit too small for even one row.
    if (nothing)
      return false;
    // Sends a header for the top row with no pixel data. The result is true only if that row was
    // the whole rectangle, so a height of 3 reports one row done and returns false.
    Rect row(r.tl.x, r.tl.y, r.br.x, r.tl.y + 1);
    writer->startRect(row, encoding);
    writer->endRect(false);
    *actual = row;
    return r.height() == 1;
  }
  void encode(const Rect&, rdr::OutStream*, rfb::ImageGetter*, void*) override {}
  static rfb::Encoder* make(rfb::SMsgWriter* w, int e) { return new Stopper(w, e); }
  // Static because the writer creates the encoder through make, leaving the test no object to set
  // it on. It must be reset after use.
  static bool nothing;
};
bool Stopper::nothing = false;

// A rectangle header of RFB 3: four U16s and the encoding as a U32. A negative encoding wraps in
// the cast, so -223 goes out as 0xFFFFFF21.
Bytes rectV3(int x, int y, int w, int h, int encoding)
{
  return cat({u16s({static_cast<unsigned>(x), static_cast<unsigned>(y),
                    static_cast<unsigned>(w), static_cast<unsigned>(h)}),
              u32(static_cast<unsigned>(encoding))});
}

// The pixel data expected from the fixture's raw encoder: two bytes a pixel, all 0xAB, so 2 x 1
// gives 4 bytes.
Bytes rawBody(int w, int h)
{
  return Bytes(static_cast<size_t>(w * h * 2), 0xAB);
}

}  // namespace

TEST(SMsgWriterTest, ServerInit)
{
  WriterFixture v3(3, 8);
  v3.conn.name = "d\xc3\xa9sk";
  v3.writer->writeServerInit();
  // The length counts UTF-8 bytes, not characters: four characters, one of them two bytes long,
  // make 5. RFB 3 sends it as a U32, while RFB 4 below uses a single byte and puts message type 16
  // in front.
  EXPECT_EQ(v3.take(), cat({u16s({800, 600}), pfBytes(PixelFormat::rgb565()), u32(5),
                            bytesOf("d\xc3\xa9sk")}));

  WriterFixture v4(4, 1);
  v4.conn.name = "d\xc3\xa9sk";
  v4.writer->writeServerInit();
  EXPECT_EQ(v4.take(), frame(cat({u16s({16, 800, 600}), pfBytes(PixelFormat::rgb565()),
                                  Bytes{5}, bytesOf("d\xc3\xa9sk")})));

  // A 4.0 peer is an old one: Latin-1 unless Utf8WireAlways.
  rfb::Connection::utf8WireAlways().setFromString("0", 0);
  WriterFixture v40(4, 0);
  // Eight bytes of UTF-8 shrink to five on the wire: the accented letter becomes 0xE9 and the euro
  // sign 0x80, its place in Windows-1252.
  v40.conn.name = "d\xc3\xa9sk\xe2\x82\xac";
  v40.writer->writeServerInit();
  // The parameter is static, so it is set back as soon as the message is written.
  rfb::Connection::utf8WireAlways().setFromString("1", 0);
  EXPECT_EQ(v40.take(), frame(cat({u16s({16, 800, 600}), pfBytes(PixelFormat::rgb565()),
                                   Bytes{5, 'd', 0xE9, 's', 'k', 0x80}})));
}

TEST(SMsgWriterTest, SmallMessages)
{
  OneColour cm;
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    WriterFixture f(major, major == 3 ? 8 : 1);
    // The same body serves both versions: RFB 3 puts a one-byte type before it, RFB 4 a U16 type
    // and then frames the whole message.
    auto msg = [major](unsigned type, const Bytes& body) {
      return major == 3 ? cat({Bytes{static_cast<uint8_t>(type)}, body})
                        : frame(cat({u16s({type}), body}));
    };
    f.writer->writeSetColourMapEntries(7, 1, &cm);
    // First index 7 and count 1, then the colour widened from 8 to 16 bits by repeating the byte:
    // 255 becomes 0xFFFF and 128 becomes 0x8080.
    EXPECT_EQ(f.take(), msg(1, cat({Bytes{0}, u16s({7, 1, 0xFFFF, 0x0000, 0x8080})})));
    f.writer->writeBell();
    EXPECT_EQ(f.take(), msg(2, {}));
    // Clipboard text: Latin-1 to 3.x peers by default, UTF-8 to 4.1.
    f.writer->writeServerCutText(5, "\xc3\xa9\xe2\x82\xac");
    // The call passes 5 UTF-8 bytes; a 3.x peer gets 2 after conversion, and the length field must
    // give the converted size.
    Bytes text = major == 3 ? Bytes{0xE9, 0x80} : bytesOf("\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(f.take(), msg(3, cat({Bytes{0, 0, 0}, u32(static_cast<unsigned>(text.size())),
                                    text})));
  }
}

TEST(SMsgWriterTest, MessagesThatRfb3Lacks)
{
  // These calls are harmless on an RFB 3 writer: they write nothing and do not throw, so a caller
  // need not check the version first.
  WriterFixture v3(3, 8);
  v3.writer->writeClose(rfb::ConnClose("x", 13));
  v3.writer->writeSync(1, false);
  v3.writer->writeExtensionEnable("E", true);
  v3.writer->writeDesktopName();
  EXPECT_TRUE(v3.take().empty());
  EXPECT_EQ(v3.writer->extensionMsgSpace("E"), 0);

  WriterFixture v4(4, 1);
  v4.conn.name = "new";
  v4.writer->writeDesktopName();
  // Type 18, then the extension name and its value, each after a length byte: 11 for "DesktopName"
  // and 3 for "new".
  EXPECT_EQ(v4.take(), frame(cat({u16s({18}), Bytes{11}, bytesOf("DesktopName"), Bytes{3},
                                  bytesOf("new")})));
  v4.writer->writeSync(0xceeba117, true);
  EXPECT_EQ(v4.take(), frame(cat({u16s({20}), u32(0xceeba117), Bytes{1}})));
}

TEST(SMsgWriterTest, Rfb3CountedUpdateWithPseudoRects)
{
  WriterFixture f(3, 8);
  CopyCursor cursor(f.writer);
  f.writer->setCursor(&cursor);
  // Only marks the size change as pending; its rectangle goes out with the next update.
  EXPECT_TRUE(f.writer->writeSetDesktopSize());
  EXPECT_TRUE(f.writer->pseudoRectsPending());
  f.writer->writeFramebufferUpdateStart(2);
  f.writer->writeRect(Rect(0, 0, 2, 1), nullptr, nullptr, 0, nullptr);
  f.writer->writeEmptyRect();
  f.writer->writeFramebufferUpdateEnd();
  EXPECT_FALSE(f.writer->pseudoRectsPending());
  // The caller announced 2 rectangles but the header says 4, because the writer adds the cursor
  // and the desktop size to the count. The cursor comes first and the new size last, and the empty
  // rectangle still takes up a place in the count.
  EXPECT_EQ(f.take(), cat({Bytes{0, 0}, u16s({4}), rectV3(1, 1, 1, 1, 1), u16s({0, 0}),
                           rectV3(0, 0, 2, 1, 0), rawBody(2, 1), rectV3(0, 0, 0, 0, 0),
                           rectV3(0, 0, 800, 600, -223)}));
}

TEST(SMsgWriterTest, Rfb3UncountedUpdateGoesOutWhole)
{
  WriterFixture f(3, 8);
  // RFB 3 puts the count in front of the rectangles. Without one the writer has to hold everything
  // back until the end of the update, when it knows the number is 3.
  f.writer->writeFramebufferUpdateStart();
  f.writer->writeRect(Rect(0, 0, 1, 1), nullptr, nullptr, 0, nullptr);
  f.writer->writeCopyRect(Rect(5, 5, 7, 7), 1, 2);
  EXPECT_TRUE(f.out.length() == 0);
  // No other message while the update is gathered.
  EXPECT_THROW(f.writer->writeBell(), plat::AssertionFail);
  // The refused bell left the gathered update intact, so it can go on and finish.
  f.writer->writeRect(Rect(3, 4, 4, 6), nullptr, nullptr, 0, nullptr);
  f.writer->writeFramebufferUpdateEnd();
  EXPECT_EQ(f.take(), cat({Bytes{0, 0}, u16s({3}), rectV3(0, 0, 1, 1, 0), rawBody(1, 1),
                           rectV3(5, 5, 2, 2, 1), u16s({1, 2}), rectV3(3, 4, 1, 2, 0),
                           rawBody(1, 2)}));
}

TEST(SMsgWriterTest, Rfb3CountMismatch)
{
  WriterFixture f(3, 8);
  // Both directions are caught: a rectangle beyond the announced count throws as it is written,
  // and a missing one throws when the update ends.
  f.writer->writeFramebufferUpdateStart(1);
  f.writer->writeEmptyRect();
  EXPECT_THROW(f.writer->writeEmptyRect(), plat::AssertionFail);
  WriterFixture g(3, 8);
  g.writer->writeFramebufferUpdateStart(2);
  g.writer->writeEmptyRect();
  EXPECT_THROW(g.writer->writeFramebufferUpdateEnd(), plat::AssertionFail);
}

TEST(SMsgWriterTest, Rfb4UpdateOfSeveralRects)
{
  WriterFixture f(4, 1);
  f.conn.supportsDesktopSize = true;
  f.writer->writeSetDesktopSize();
  // The announced 7 is not held against the 3 calls that follow, since RFB 4 marks the start and
  // end with messages of their own, types 4 and 5, and sends no count.
  f.writer->writeFramebufferUpdateStart(7);
  f.writer->writeRect(Rect(0, 0, 2, 1), nullptr, nullptr, 0, nullptr);
  f.writer->writeCopyRect(Rect(5, 5, 7, 7), 1, 2);
  f.writer->writeEmptyRect();
  f.writer->writeFramebufferUpdateEnd();
  // A rectangle's message type is its encoding in 16 bits with the top bit set: 0x8000 for raw,
  // 0x8001 for a copy, and 0xFF21 for -223. The empty rectangle produces no message at all, as
  // there is no count to fill.
  EXPECT_EQ(f.take(), cat({frame(u16s({4})), frame(cat({u16s({0x8000, 0, 0, 2, 1}), rawBody(2, 1)})),
                           frame(u16s({0x8001, 5, 5, 2, 2, 1, 2})),
                           frame(u16s({0xFF21, 0, 0, 800, 600})), frame(u16s({5}))}));
  EXPECT_EQ(f.writer->updatesSent, 1);

  // RFB 5 frames the same way.
  rfb::SMsgWriterV5 v5(&f.conn, &f.out);
  // The second writer shares the fixture's connection and stream, so take() sees its output too.
  v5.writeBell();
  EXPECT_EQ(f.take(), frame(u16s({2})));
}

TEST(SMsgWriterTest, DesktopSizeNeedsSupport)
{
  WriterFixture f(4, 1);
  f.conn.supportsDesktopSize = false;
  // Refusing leaves nothing pending, so the caller learns from the result that the client won't be
  // told.
  EXPECT_FALSE(f.writer->writeSetDesktopSize());
  EXPECT_FALSE(f.writer->pseudoRectsPending());
}

TEST(SMsgWriterTest, CopyOrderAgainstTheMove)
{
  // Two bands of two boxes each; a move right and up sends bands top-down
  // and boxes right to left, each from (x - 5, y + 3).
  WriterFixture f(4, 1);
  rfb::UpdateInfo ui;
  ui.copied.fromRects({Rect(10, 10, 20, 20), Rect(30, 10, 40, 20), Rect(10, 30, 20, 40),
                       Rect(30, 30, 40, 40)});
  // The source is the destination minus the delta: the box at (30, 10) is copied from (25, 13).
  // Boxes furthest along the move go first, since a box written too early could cover pixels that
  // a later copy still has to read.
  ui.copyDelta = Point(5, -3);
  Region updated;
  EXPECT_TRUE(f.writer->writeRects(ui, nullptr, nullptr, 0, &updated));
  auto copy = [](unsigned x, unsigned y, unsigned sx, unsigned sy) {
    return frame(u16s({0x8001, x, y, 10, 10, sx, sy}));
  };
  EXPECT_EQ(f.take(), cat({copy(30, 10, 25, 13), copy(10, 10, 5, 13), copy(30, 30, 25, 33),
                           copy(10, 30, 5, 33)}));
  EXPECT_TRUE(updated.equals(ui.copied));

  // Moving left and down: bands bottom-up, boxes left to right.
  ui.copyDelta = Point(-5, 3);
  // Starts from the opposite corner, and the box at (10, 30) now comes from (15, 27).
  f.writer->writeRects(ui, nullptr, nullptr, 0, &updated);
  EXPECT_EQ(f.take(), cat({copy(10, 30, 15, 27), copy(30, 30, 35, 27), copy(10, 10, 15, 7),
                           copy(30, 10, 35, 7)}));
}

TEST(SMsgWriterTest, ByteLimits)
{
  rfb::UpdateInfo ui;
  ui.copied = Region(Rect(0, 0, 4, 4));
  // Puts the copy's source at x = 0 - 1, which goes out as the U16 0xFFFF.
  ui.copyDelta = Point(1, 0);
  ui.changed.fromRects({Rect(10, 0, 12, 1), Rect(10, 5, 12, 7)});
  {
    // The copies use up the limit: every changed rectangle becomes an
    // empty one and leaves the updated region; the result stays true.
    WriterFixture f(3, 8);
    Region updated;
    f.writer->writeFramebufferUpdateStart();
    // One RFB 3 copy takes 12 bytes of header and 4 of source position, so a limit of 5 is already
    // spent before the changed rectangles are reached.
    EXPECT_TRUE(f.writer->writeRects(ui, nullptr, nullptr, 5, &updated));
    f.writer->writeFramebufferUpdateEnd();
    EXPECT_TRUE(updated.equals(ui.copied));
    // The two empty rectangles keep the count in the header at 3, one copy and two changed.
    EXPECT_EQ(f.take(), cat({Bytes{0, 0}, u16s({3}), rectV3(0, 0, 4, 4, 1), u16s({0xFFFF, 0}),
                             rectV3(0, 0, 0, 0, 0), rectV3(0, 0, 0, 0, 0)}));
  }
  rfb::Encoder::registerEncoder(0, &Stopper::make, true);
  {
    // An encoder that stops short: its part stays, the rest is skipped,
    // and the result is false.
    WriterFixture f(4, 1);
    // Done after the fixture is built so that this is the latest registration for encoding 0 when
    // the writer needs an encoder.
    rfb::Encoder::registerEncoder(0, &Stopper::make, true);
    Region updated;
    // The first rectangle is three rows high, so the encoder sends row 0 and reports that it
    // stopped. The second is then not tried, and the updated region gains just (10, 0)-(12, 1).
    ui.changed.fromRects({Rect(10, 0, 12, 3), Rect(10, 5, 12, 7)});
    EXPECT_FALSE(f.writer->writeRects(ui, nullptr, nullptr, 1000, &updated));
    Region expected;
    expected.setUnion(ui.copied, Region(Rect(10, 0, 12, 1)));
    EXPECT_TRUE(updated.equals(expected));
  }
  {
    WriterFixture f(4, 1);
    rfb::Encoder::registerEncoder(0, &Stopper::make, true);
    // With no row sent the update could never make progress, so the writer throws instead of
    // returning false.
    Stopper::nothing = true;
    Region updated;
    try {
      f.writer->writeRects(ui, nullptr, nullptr, 1000, &updated);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.text, "MiniUpdateSize is too small");
    }
    Stopper::nothing = false;
  }
}

TEST(SMsgWriterTest, StatisticsLog)
{
  testsupport::LogCapture capture("SMsgWriter:test:100");
  {
    WriterFixture f(4, 1);
  }
  // With nothing sent there are no lines per encoding and no compression ratio, which would need a
  // division by zero bytes.
  EXPECT_EQ(testsupport::testLogger().textsOf("SMsgWriter"),
            (std::vector<std::string>{"framebuffer updates 0", "  raw bytes equivalent 0"}));
  testsupport::testLogger().lines.clear();
  {
    WriterFixture f(4, 1);
    f.writer->writeFramebufferUpdateStart();
    f.writer->writeRect(Rect(0, 0, 2, 1), nullptr, nullptr, 0, nullptr);
    // The copy shows up nowhere in the totals: there is no line for it and the raw equivalent
    // stays at the 16 bytes of the first rectangle.
    f.writer->writeCopyRect(Rect(0, 0, 8, 8), 1, 1);
    f.writer->writeFramebufferUpdateEnd();
  }
  // Raw: 10-byte message header and 4 pixel bytes; 2 x 1 x 2 + 12 raw
  // bytes equivalent, so a ratio of 16 / 14.
  EXPECT_EQ(testsupport::testLogger().textsOf("SMsgWriter"),
            (std::vector<std::string>{"framebuffer updates 1", "  Raw rects 1, bytes 14",
                                      "  raw bytes equivalent 16, compression ratio 1.14"}));
}

namespace {

// Sends the cursor it holds when the writer asks.
class HeldCursor : public rfb::CursorSource {
public:
  HeldCursor(rfb::SMsgWriter* w, rfb::Cursor* c) : writer(w), cursor(c) {}
  // Called back by the writer during an update, the one time writeCursor produces output.
  void sendCursor() override { writer->writeCursor(cursor, nullptr); }
  rfb::SMsgWriter* writer;
  rfb::Cursor* cursor;
};

}  // namespace

TEST(SMsgWriterTest, CursorForms)
{
  // 2 x 2 in the client's format, hotspot (1, 0), the left column visible.
  rfb::CursorWithMask cursor(PixelFormat::rgb565(), nullptr);
  // The rectangle is placed relative to the hotspot, so a left edge of -1 means the hotspot is one
  // pixel in from the left.
  cursor.setRect(Rect(-1, 0, 1, 2));
  cursor.pixels.setPixel(Point(-1, 0), 0x1234);
  cursor.pixels.setPixel(Point(0, 0), 0x5678);
  cursor.pixels.setPixel(Point(-1, 1), 0x9abc);
  cursor.pixels.setPixel(Point(0, 1), 0xdef0);
  // One byte holds a row of the mask, with the leftmost pixel in the top bit; 0x80 shows the left
  // pixel and hides the right.
  cursor.mask[0] = 0x80;
  cursor.mask[1] = 0x80;

  WriterFixture classic(4, 1);
  HeldCursor held(classic.writer, &cursor);
  // Only from within the source.
  classic.writer->writeCursor(&cursor, nullptr);
  EXPECT_TRUE(classic.take().empty());
  // From here the writer asks the source for the cursor in its next update. The classic form has
  // type 0xFF11, which is -239 in 16 bits, and carries the hotspot where other rectangles have
  // their position.
  classic.writer->setCursor(&held);
  classic.writer->writeFramebufferUpdateStart();
  classic.writer->writeFramebufferUpdateEnd();
  // Little-endian pixels row by row, then one mask byte a row.
  EXPECT_EQ(classic.take(),
            cat({frame(u16s({4})),
                 frame(cat({u16s({0xFF11, 1, 0, 2, 2}),
                            Bytes{0x34, 0x12, 0x78, 0x56, 0xbc, 0x9a, 0xf0, 0xde, 0x80, 0x80}})),
                 frame(u16s({5}))}));

  // With an alpha encoding the client gets the alpha form through its
  // lossless encoder.
  WriterFixture alpha(4, 1);
  alpha.conn.alphaCursorEncoding = -314;
  alpha.conn.preferredLosslessEncoding = 0;
  HeldCursor heldAlpha(alpha.writer, &cursor);
  alpha.writer->setCursor(&heldAlpha);
  alpha.writer->writeFramebufferUpdateStart();
  alpha.writer->writeFramebufferUpdateEnd();
  // Type 0xFEC6 is -314 in 16 bits. The U32 0 names the lossless encoding used for the pixels, and
  // the 8 bytes after it come from the fixture's raw encoder; no mask follows.
  EXPECT_EQ(alpha.take(), cat({frame(u16s({4})),
                               frame(cat({u16s({0xFEC6, 1, 0, 2, 2}), u32(0), rawBody(2, 2)})),
                               frame(u16s({5}))}));
}
