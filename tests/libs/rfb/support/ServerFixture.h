// What a server connection needs from its owner, as the tests supply it: a
// connection class that can be suspended, a callback that records what the
// connection tells it, a registry of test security types and a raw encoder.
//
// The test security types: type 1 ("None") finishes at once with a session
// that allows access (unless the registry says otherwise); every other type first reads one byte from the client:
// 1 finishes with an allowed session, 0 with a refused one (both after
// setDone), and 2 fails before setDone.

#ifndef TESTS_LIBS_RFB_SUPPORT_SERVERFIXTURE_H
#define TESTS_LIBS_RFB_SUPPORT_SERVERFIXTURE_H

#include <set>
#include <string>
#include <vector>

#include "lib1/plat/TimerManager.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSecTypeFactoryMgr.h"
#include "libs/rfb/U16List.h"

namespace testsupport {

class TestSecTypes : public rfb::SSecTypeFactoryMgr {
public:
  rfb::SSecType* create(int type, rfb::SConnection* conn) override;
  void listSecTypes(rfb::U16List& out, const std::set<plat::String>& flags) override;

  rfb::U16List types;
  // Whether the session of type 1 allows access.
  bool allowNone = true;
};

class RecordingCallback : public rfb::SConnCallback {
public:
  void versionNegotiated(rfb::Connection* conn) override;
  void authSuccess(rfb::Connection* conn) override;
  void closeReceived(rfb::Connection* conn, const rfb::ConnClose& cc) override;
  void syncReceived(rfb::Connection* conn, unsigned id, bool isReply) override;
  void cutTextReceived(rfb::Connection* conn, int length, const char* text) override;
  bool queryConnection(rfb::SConnection* conn) override;
  void clientInit(rfb::SConnection* conn, bool shared) override;
  void firstUpdateRequest(rfb::SConnection* conn) override;
  void setPixelFormat(rfb::SConnection* conn, const PixelFormat& pf) override;
  void setEncodings(rfb::SConnection* conn, int count, const int32_t* encodings) override;
  void framebufferUpdateRequest(rfb::SConnection* conn, const Rect& r, bool incremental,
                                bool secondFlag) override;
  void keyEvent(rfb::SConnection* conn, unsigned key, bool down) override;
  void pointerEvent(rfb::SConnection* conn, const Point& pos, int mask, bool flag) override;
  void cursorSupportChanged(rfb::SConnection* conn) override;
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection* conn) override;
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection* conn) override;
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection* conn) override;
  bool rekeyAfterAuth(rfb::SConnection* conn) override;

  // One line per event, e.g. "key 65 down".
  std::vector<std::string> events;
  bool accept = true;
  TestSecTypes secTypes;
  // The RFB 5 registries, none unless a test sets them; not owned.
  rfb::SCipherFactoryMgr* ciphers = nullptr;
  rfb::SAuthFactoryMgr* auths = nullptr;
  bool rekey = false;
};

class TestConnection : public rfb::SConnection {
public:
  explicit TestConnection(rfb::SConnCallback* cb) : rfb::SConnection(cb) {}
  void suspendMsgs(bool suspend) override { suspends.push_back(suspend); }

  std::vector<bool> suspends;
};

// A connection over two memory streams: what the test writes into in is the
// client's input, what the server writes is in out.
struct ServerPipe {
  // Version offered: the ProtocolVersion text.
  explicit ServerPipe(const char* version = "4.1");
  ~ServerPipe();

  // Appends client bytes and runs processMsg until it needs more input.
  void send(const std::vector<uint8_t>& bytes);
  // The same, one byte at a time.
  void sendByteByByte(const std::vector<uint8_t>& bytes);
  void process();
  // What the server wrote since the last call.
  std::vector<uint8_t> takeOutput();
  // Offers the pipe's version, answers with major.minor, chooses None,
  // sends ClientInit and drops what the server wrote: the connection is
  // then running and its events are forgotten.
  void toRunning(int major, int minor);
  // Sends bytes; an error is returned as its text, "" when none.
  std::string errorOf(const std::vector<uint8_t>& bytes);
  // Runs the exception through makeConnClose and close, as an owner does.
  void closeWith(const plat::Exception& e);

  // The keep-alive's timers need one; nested when the thread has one.
  plat::TimerManager timers;
  RecordingCallback cb;
  rdr::MemIoStream in;
  rdr::MemOutStream out;
  TestConnection conn;
};

// A server connection and a client connection joined by two memory pipes,
// for a security type run against its client side: the test gives each
// side its security object and runs it.
struct LinkedConnections {
  LinkedConnections();

  // The keep-alive's timers need one; nested when the thread has one.
  plat::TimerManager timers;
  RecordingCallback scb;
  RecordingCallback ccb;
  TestConnection server;
  TestConnection client;
  rdr::MemIoStream c2s;
  rdr::MemIoStream s2c;
};

// Starts conn, whose streams are on the socket fd, and runs it until the
// client goes away or conn closes; an error closes conn as its owner (cb)
// would. The error's text, "time-out" when the client was silent for
// seconds, or "" when there was none.
std::string serveUntilClosed(rfb::SConnection& conn, rfb::ConnCallback& cb, int fd, int seconds);

// The client bytes of a version string.
std::vector<uint8_t> versionBytes(int major, int minor);
// One RFB 4 message in a single last frame.
std::vector<uint8_t> frame(const std::vector<uint8_t>& body);
// Big-endian helpers for expected byte strings.
void putU16(std::vector<uint8_t>& v, unsigned x);
void putU32(std::vector<uint8_t>& v, unsigned x);
std::vector<uint8_t> bytesOf(const char* text);
std::vector<uint8_t> u16s(std::initializer_list<unsigned> values);
std::vector<uint8_t> u32(unsigned x);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);

// Registers a Raw encoder (encoding 0) for the life of the object: each
// pixel is written as bytes of 0xAB in the connection's pixel size.
class RawEncoderRegistration {
public:
  RawEncoderRegistration();
  ~RawEncoderRegistration();
};

}  // namespace testsupport

#endif
