/*
 * Runs server connections inside tests, with scripted security decisions and a callback that
 * records what the connection reports as lines of text. ServerPipe feeds bytes through memory and
 * processes them at once, LinkedConnections joins a server and a client back to back, and
 * serveUntilClosed works on a real descriptor. The byte helpers build the client's messages, and
 * toRunning uses them to complete the handshake before a test begins its own traffic.
 */
#include "tests/libs/rfb/support/ServerFixture.h"

#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib1/plat/EnumParameter.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/rfb/PixelFormat.h"
#include "lib2/rfb/Point.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/Encoder.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfb/SSession.h"

namespace testsupport {

namespace {

class TestSession : public rfb::SSession {
public:
  explicit TestSession(bool allowed_) : allowed(allowed_) {}
  bool accessAllowed() override { return allowed; }

  bool allowed;
};

// Simulates the outcome of a security type without any cryptography. Type 1 finishes without input
// and takes its verdict from allowNone. Other types read one byte: 1 grants access, 2 throws, and
// any other value finishes with a session that denies access.
class TestSecType : public rfb::SSecType {
public:
  TestSecType(int type, rfb::SConnection* conn, bool allowNone_)
    : rfb::SSecType(type, conn), allowNone(allowNone_)
  {
  }

  bool processMsg() override
  {
    if (getType() == 1) {
      setDone();
      setSession(new TestSession(allowNone));
      return true;
    }
    rdr::InStream* is = conn->is;
    int verdict = is->readU8();
    // Thrown before setDone and setSession, so the failure arrives while the type is unfinished
    // and has no session. A denial by session takes the other path below.
    if (verdict == 2)
      throw rfb::AuthFailure("test type refused before done");
    setDone();
    setSession(new TestSession(verdict == 1));
    return true;
  }

  bool allowNone;
};

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format string.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
  char buf[512];
  va_list args;
  va_start(args, format);
  // Output beyond 511 characters is cut, and the result is still terminated.
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

class RawEncoder : public rfb::Encoder {
public:
  RawEncoder(rfb::SMsgWriter* writer_, int encoding_) : rfb::Encoder(writer_, encoding_) {}

  void encode(const Rect& r, rdr::OutStream* os, rfb::ImageGetter*, void*) override
  {
    // The size follows the connection's current pixel format: a 2 by 3 rectangle at 32 bits per
    // pixel gives 2 * 3 * 4 = 24 bytes. The image itself is ignored, so tests can recognise the
    // constant filler.
    int n = r.width() * r.height() * (writer->conn->pf.bpp / 8);
    for (int i = 0; i < n; i++)
      os->writeU8(0xAB);
  }

  static rfb::Encoder* make(rfb::SMsgWriter* writer, int encoding)
  {
    return new RawEncoder(writer, encoding);
  }
};

}  // namespace

rfb::SSecType* TestSecTypes::create(int type, rfb::SConnection* conn)
{
  // allowNone is copied here, so changing it later affects only types created afterwards.
  return new TestSecType(type, conn, allowNone);
}

void TestSecTypes::listSecTypes(rfb::U16List& out, const std::set<plat::String>&)
{
  out.insert(out.end(), types.begin(), types.end());
}

void RecordingCallback::versionNegotiated(rfb::Connection*)
{
  events.push_back("versionNegotiated");
}

void RecordingCallback::authSuccess(rfb::Connection*)
{
  events.push_back("authSuccess");
}

void RecordingCallback::closeReceived(rfb::Connection*, const rfb::ConnClose& cc)
{
  events.push_back(text("closeReceived '%s' '%s' %d", cc.text, cc.type, cc.flags));
}

void RecordingCallback::syncReceived(rfb::Connection*, unsigned id, bool isReply)
{
  // The id is recorded in hexadecimal with a prefix: a reply with id 16 reads "sync 0x10 1". An id
  // of 0 is printed as plain 0.
  events.push_back(text("sync %#x %d", id, isReply));
}

void RecordingCallback::cutTextReceived(rfb::Connection*, int length, const char* data)
{
  // The length bounds the copy, so the data needs no terminator and may contain zero bytes.
  events.push_back("cutText " + std::string(data, length));
}

bool RecordingCallback::queryConnection(rfb::SConnection*)
{
  events.push_back("queryConnection");
  // The event is recorded first, so a refused query leaves a trace too.
  return accept;
}

void RecordingCallback::clientInit(rfb::SConnection*, bool shared)
{
  events.push_back(text("clientInit %d", shared));
}

void RecordingCallback::firstUpdateRequest(rfb::SConnection*)
{
  events.push_back("firstUpdateRequest");
}

void RecordingCallback::setPixelFormat(rfb::SConnection*, const PixelFormat& pf)
{
  char buf[256] = "";
  pf.print(buf);
  events.push_back(std::string("pixelFormat ") + buf);
}

void RecordingCallback::setEncodings(rfb::SConnection*, int count, const int32_t* encodings)
{
  // The whole list becomes one event in the order received; 0 and 5 give "encodings 0 5".
  std::string line = "encodings";
  for (int i = 0; i < count; i++)
    line += text(" %d", encodings[i]);
  events.push_back(line);
}

void RecordingCallback::framebufferUpdateRequest(rfb::SConnection*, const Rect& r,
                                                 bool incremental, bool secondFlag)
{
  // Corners come first, then the two flags: an incremental request for 10 by 20 pixels at the
  // origin reads "updateRequest 0,0-10,20 1 0".
  events.push_back(text("updateRequest %d,%d-%d,%d %d %d", r.tl.x, r.tl.y, r.br.x, r.br.y,
                        incremental, secondFlag));
}

void RecordingCallback::keyEvent(rfb::SConnection*, unsigned key, bool down)
{
  events.push_back(text("key %#x %d", key, down));
}

void RecordingCallback::pointerEvent(rfb::SConnection*, const Point& pos, int mask, bool flag)
{
  events.push_back(text("pointer %d,%d %d %d", pos.x, pos.y, mask, flag));
}

void RecordingCallback::cursorSupportChanged(rfb::SConnection*)
{
  events.push_back("cursorSupportChanged");
}

rfb::SSecTypeFactoryMgr* RecordingCallback::getSSecTypeFactoryMgr(rfb::SConnection*)
{
  return &secTypes;
}

rfb::SCipherFactoryMgr* RecordingCallback::getSCipherFactoryMgr(rfb::SConnection*)
{
  return ciphers;
}

rfb::SAuthFactoryMgr* RecordingCallback::getSAuthFactoryMgr(rfb::SConnection*)
{
  return auths;
}

bool RecordingCallback::rekeyAfterAuth(rfb::SConnection*)
{
  events.push_back("rekeyAfterAuth");
  return rekey;
}

namespace {

// The connection reads ProtocolVersion when it is built, so the value must
// be set before the member is constructed.
RecordingCallback* withVersion(RecordingCallback* cb, const char* version)
{
  rfb::SConnection::protocolVersion().setFromString(version, 0);
  // Returning the pointer lets the call sit inside the member initialiser, where the setting takes
  // effect just before the connection is built.
  return cb;
}

}  // namespace

ServerPipe::ServerPipe(const char* version)
  : timers(plat::TimerManager::threadInstanceIfAny() != nullptr), conn(withVersion(&cb, version))
{
  // The setting is static and outlives this object, so it is reset once the connection has read
  // it; otherwise the version would carry over to connections built later.
  rfb::SConnection::protocolVersion().setFromString("", 0);
  // Only type 1 is offered by default, which toRunning relies on when it sends 1 as the client's
  // choice.
  cb.secTypes.types = {1};
  conn.is = &in;
  conn.os = &out;
}

ServerPipe::~ServerPipe() {}

// Returns an empty text when the connection reaches its closing state or the client ends the
// stream, "time-out" when a wait fails, and otherwise the text of the exception that ended the
// session.
std::string serveUntilClosed(rfb::SConnection& conn, rfb::ConnCallback& cb, int fd, int seconds)
{
  try {
    conn.start();
    for (;;) {
      // Messages already buffered must be used up before polling, because they no longer make the
      // descriptor readable and the wait could last until the time-out.
      while (conn.processMsg()) {
      }
      if (conn.state == rfb::SConnection::RFBSTATE_CLOSING)
        return "";
      pollfd p = {fd, POLLIN, 0};
      // The limit applies to each wait separately, so a client that keeps sending can hold the
      // session open for longer than the given seconds.
      if (poll(&p, 1, seconds * 1000) != 1)
        return "time-out";
    }
  } catch (rdr::EndOfStream&) {
    // The client has finished.
  } catch (plat::Exception& e) {
    // The connection is closed with the reason derived from the exception before the text is
    // handed to the test.
    conn.close(cb.makeConnClose(e));
    return e.text;
  }
  return "";
}

LinkedConnections::LinkedConnections()
  : timers(plat::TimerManager::threadInstanceIfAny() != nullptr), server(&scb), client(&ccb)
{
  // The pipes are crossed: what the server writes to s2c is the client's input, and c2s carries
  // the opposite direction.
  server.is = &c2s;
  server.os = &s2c;
  client.is = &s2c;
  client.os = &c2s;
}

void ServerPipe::process()
{
  while (conn.processMsg()) {
  }
}

// Processing happens within the call, so its exceptions reach the caller; errorOf depends on this
// to obtain their text.
void ServerPipe::send(const std::vector<uint8_t>& bytes)
{
  in.writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  in.flush();
  process();
}

void ServerPipe::sendByteByByte(const std::vector<uint8_t>& bytes)
{
  // Processing runs after each byte, so the connection has to cope with a message that is still
  // incomplete at any point.
  for (uint8_t b : bytes)
    send({b});
}

std::vector<uint8_t> ServerPipe::takeOutput()
{
  // The bytes are copied before the stream is cleared, so each call returns only the output since
  // the previous one.
  std::vector<uint8_t> v(out.data(), out.data() + out.length());
  out.clear();
  return v;
}

// Needs a fresh connection, with type 1 still on offer and allowed, because nothing beyond the
// type choice is sent for authentication.
void ServerPipe::toRunning(int major, int minor)
{
  conn.start();
  send(versionBytes(major, minor));
  // Before RFB 3.7 the server decides the security type itself, so a 3.3 client sends no choice.
  // Versions such as 3.8 and other major versions send one byte.
  if (!(major == 3 && minor < 7))
    send({1});
  if (major == 3)
    send({1});
  else
    send(frame({0, 16, 1}));
  // Handshake output and events are discarded, so a test sees only what its own messages cause.
  takeOutput();
  cb.events.clear();
}

// An empty result means that processing threw nothing.
std::string ServerPipe::errorOf(const std::vector<uint8_t>& bytes)
{
  try {
    send(bytes);
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "";
}

void ServerPipe::closeWith(const plat::Exception& e)
{
  conn.close(cb.makeConnClose(e));
}

std::vector<uint8_t> versionBytes(int major, int minor)
{
  // Twelve characters and the terminator fit exactly as long as both numbers have at most three
  // digits. The terminator is not sent: 3 and 8 give "RFB 003.008" and a newline.
  char buf[13];
  snprintf(buf, sizeof(buf), "RFB %03d.%03d\n", major, minor);
  return std::vector<uint8_t>(buf, buf + 12);
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& body)
{
  std::vector<uint8_t> v;
  // The top bit is set and the lower 15 hold the body length, so a body of three bytes starts with
  // 80 03. Bodies must stay below 0x8000 bytes, or the length would run into that bit.
  putU16(v, 0x8000 | static_cast<unsigned>(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

void putU16(std::vector<uint8_t>& v, unsigned x)
{
  // High byte first, as RFB requires; bits above the lowest 16 are dropped, so 0x12345 is written
  // as 23 45.
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

void putU32(std::vector<uint8_t>& v, unsigned x)
{
  putU16(v, x >> 16);
  putU16(v, x & 0xffff);
}

std::vector<uint8_t> bytesOf(const char* s)
{
  return std::vector<uint8_t>(s, s + strlen(s));
}

std::vector<uint8_t> u16s(std::initializer_list<unsigned> values)
{
  std::vector<uint8_t> v;
  for (unsigned x : values)
    putU16(v, x);
  return v;
}

std::vector<uint8_t> u32(unsigned x)
{
  std::vector<uint8_t> v;
  putU32(v, x);
  return v;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> v;
  for (const std::vector<uint8_t>& p : parts)
    v.insert(v.end(), p.begin(), p.end());
  return v;
}

RawEncoderRegistration::RawEncoderRegistration()
{
  // The encoder table is shared by the whole program, so this object's lifetime limits how long
  // encoding 0 uses the filler encoder; the destructor puts a null factory in its place.
  rfb::Encoder::registerEncoder(0, &RawEncoder::make, true);
}

RawEncoderRegistration::~RawEncoderRegistration()
{
  rfb::Encoder::registerEncoder(0, nullptr, false);
}

}  // namespace testsupport
