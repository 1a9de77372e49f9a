// The protocol-side state of one RFB connection, whichever end it serves:
// the versions offered, read and in use; what the peer said about itself;
// the transport streams; the last close; the attached protocol extensions;
// and the keep-alive that rides on the Sync message.
//
// Its state record carries a connection between processes: the X server
// writes it after the version exchange and the root coprocess reads it to
// run the security phase. Texts on the wire are Latin-1 for peers before
// 4.1 (unless the parameters say otherwise) and UTF-8 from then on; texts
// held here are always UTF-8.

#ifndef LIBS_RFB_CONNECTION_H
#define LIBS_RFB_CONNECTION_H

#include <cstdint>
#include <set>
#include <vector>

#include "lib1/io/IoAcceptor.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Timer.h"
#include "lib2/rfb/PixelFormat.h"
#include "libs/rfb/ConnClose.h"

namespace io {
class Io;
}
namespace plat {
class BoolParameter;
class Exception;
}  // namespace plat
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ConnCallback;
class ConnExtension;
class MsgWriter;
class Proto;

struct ConnExtensionEntry {
  ConnExtension* ext;
  bool ready;
};

// A state record that would make the reader hold more than its bound; what
// was read of it is left in the connection.
class RecordTooLarge : public plat::Exception {
public:
  explicit RecordTooLarge(long maxHeldBytes);
};

class Connection : public io::IoAcceptor, public plat::Timer::Callback {
public:
  // A text and its length in bytes; the bytes may be the caller's or held
  // by the connection until its next conversion.
  struct Text {
    int length;
    const char* data;
  };

  explicit Connection(ConnCallback* cb);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the transport's streams (telling the stream hooks) and sets its
  // time-out to 20 s.
  void accept(io::Io* io) override;
  ~Connection() override;
  // Records the close in closeInfo, then throws it. Connections that must
  // not throw override it.
  virtual void close(const ConnClose& cc);
  virtual void suspendMsgs(bool suspend);
  // The writer for extension messages now; null while they may not be sent.
  virtual MsgWriter* readyWriter();
  // The version handler's writer, whenever one exists (Sync and Close).
  virtual MsgWriter* getWriter();
  virtual const std::set<plat::String>& connectionFlags();
  virtual Proto* getProto();
  // The keep-alive's two timers.
  bool timeout(plat::Timer* timer) override;
  virtual void inStreamChanged();
  virtual void outStreamChanged();
  virtual void extensionsNegotiated();

  // Versions. A null or empty text is "5.0"; a bad one throws plat::BadInt.
  void parseVersion(const char* text);
  // Sends the version in use and records it as sent.
  void writeVersion(rdr::OutStream& out, bool flush);
  // Reads the peer's twelve bytes; on acceptance their version is in use.
  bool readVersion(rdr::InStream& in);
  // Before 4.1 texts go as Latin-1 unless the parameters ask for UTF-8.
  bool isOldPeer() const;

  // Wire texts. Results in the connection's scratch stay valid until its
  // next conversion.
  const char* wireToUtf8(char* text, bool repair);
  const char* utf8ToWire(const char* text);
  const char* readWireString(rdr::InStream& in);
  const char* readWireString32(rdr::InStream& in, int maxLen);
  // Texts longer than 255 bytes are cut at a character boundary.
  void writeWireString(rdr::OutStream& out, const char* text);
  void writeWireString32(rdr::OutStream& out, const char* text);
  Text cutTextFromWire(int length, char* data);
  Text cutTextToWire(int length, char* text);

  // Stores a valid format; a bad one throws ProtocolError.
  void checkPixelFormat(const PixelFormat& format);

  // Closes as the peer asked, after telling the callback.
  void peerClose(const ConnClose& received);
  // For errors outside message processing: true while a message is being
  // processed (the caller rethrows); otherwise the error closes the
  // connection and false is returned.
  bool handleException(const plat::Exception& e);

  // Keep-alive.
  void setKeepAliveInterval(int seconds);
  void setKeepAliveResponseTimeout(int seconds);
  void startKeepAlive();
  void versionNegotiated();
  void syncReceived(unsigned id, bool isReply);

  // Extensions.
  void setExtension(ConnExtension* ext, bool add);
  void removeAllExtensions();
  void notifyExtension(ConnExtension* ext, bool enabled);
  void startExtensions();
  void extensionReady(ConnExtension* ext);
  void peerExtensionEnabled(const char* name, bool enabled);
  ConnExtension* findExtension(const char* name);
  bool processExtensionMsg(const char* name, rdr::InStream& in);
  void extensionsClientInit();
  void pollExtensions();
  void deliverCutText(int length, const char* text);

  // The state record. The reader returns what the record's name and lists
  // make the connection hold, counted as heapBytes counts; with a bound that
  // is not negative it throws RecordTooLarge instead of holding more.
  void serialize(rdr::OutStream& out);
  long unserialize(rdr::InStream& in, long maxHeldBytes = -1);

  // What one heap block of size bytes takes: the allocator's header and
  // rounding included, as the C library of these machines allocates.
  static long heapBytes(size_t size);
  // What one entry of a set of texts takes, the text included.
  static long textEntryBytes(size_t length);

  static int defaultKeepAliveInterval;
  static int defaultKeepAliveResponseTimeout;
  static constexpr unsigned keepAliveSyncId = 0xceeba117;

  static plat::BoolParameter& utf8WireAlways();
  static plat::BoolParameter& utf8CutTextAlways();

  bool supportsCopyRect;
  bool supportsCursor;
  bool supportsDesktopSize;
  int majorVersion, minorVersion;
  int peerMajor, peerMinor;
  int sentMajor, sentMinor;
  bool versionAdjusted;
  int width, height;
  plat::String name;
  std::vector<int32_t> peerEncs;
  std::set<plat::String> peerExts;
  ConnCallback* cb;
  io::Io* io;
  rdr::InStream* is;
  rdr::OutStream* os;
  ConnClose closeInfo;
  PixelFormat pf;
  std::vector<ConnExtensionEntry> extensions;
  int extState;
  int keepAliveInterval;
  int keepAliveResponseTimeout;
  plat::Timer keepAliveTimer;
  plat::Timer responseTimer;
  bool inProcessMsg;

protected:
  // The recording step of close, shared with the server connection.
  void recordClose(const ConnClose& cc);

private:
  // Takes a new[] conversion result as the scratch text, wiping the one held
  // before; returns it.
  const char* setScratch(char* text, int size);
  bool wireIsLatin1() const;
  bool cutTextIsLatin1() const;

  char* scratch;
  int scratchSize;
};

}  // namespace rfb

#endif
