// One RFB client of the stand-in core, from the version exchange to the
// framebuffer updates.
//
// The core sends its version and reads the client's; the security phase
// runs in the root coprocess ("SecIpc"), and the core only relays the
// client's bytes and the coprocess's answers under the request's reply name.
// When the coprocess hands back the authenticated user and the security
// state, the core rebuilds the connection from that state through the
// protocol's own path (the state into this connection in the querying state,
// then the security completion, which sends the SecurityResult), and serves
// the client a small desktop: ServerInit, and one raw rectangle for every
// full FramebufferUpdateRequest. When the coprocess hands back a close, the
// client has already been sent what the close tells it, and the connection
// ends.
//
// The descriptor is driven by the core's poll loop: run is called whenever
// the socket may have input or an answer has come, and waits neither for
// the client nor for the coprocess. What the client is sent is queued and
// leaves as its socket takes it (deliver): a client that sends without
// reading must not stop the core, which would then read nothing else, root
// included. While its queue is long nothing more of what it sends is
// taken. One relay message is under way at a
// time; the client's next bytes stay in its socket until it is answered,
// so that a client whose answer the coprocess holds back (a refused login
// waiting out PAM's failure delay) holds up only itself.

#ifndef STANDIN_CORE_RFBCLIENT_H
#define STANDIN_CORE_RFBCLIENT_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

#include "lib1/io/MsgIpc.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/FdInStream.h"
#include "lib1/rdr/FdOutStream.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"

class ResultOutput;
class StandinSecurity;

// The callback comes first: the connection part is handed a pointer to it
// while it is built.
class RfbClient : public rfb::SConnCallback,
                  public rfb::SConnection,
                  private io::MsgIpc::Reader,
                  private rdr::FdOutStream::Callback {
public:
  // The desktop that every client is shown.
  enum { desktopWidth = 64, desktopHeight = 48 };
  // Client bytes relayed in one message at most.
  enum { relayChunk = 65536 };
  // A client that takes nothing of its queue for this long is given up, as
  // a transport accepted by the library's own connections would be.
  enum { writeTimeoutMs = 20000 };
  // Bytes queued for the client beyond which nothing more of what it sends
  // is taken.
  enum { clientQueueLimit = 65536 };

  // Takes the accepted socket. serial makes the reply name unique; link
  // may be null (every client is then refused).
  RfbClient(int fd, const std::string& peer, unsigned serial, io::MsgIpc* link,
            StandinSecurity* security, ResultOutput* out);
  // Aborts an exchange with the coprocess that is still under way.
  ~RfbClient() override;

  // Offers the version; false when the connection has already ended.
  bool begin();
  // Takes what the client has sent and goes as far as it can; false once
  // the connection has ended. What it takes for the coprocess adds at most
  // rootRoom bytes to the link's queue: the rest of the client's bytes
  // wait.
  bool run(size_t rootRoom);
  int getFd() const { return fd; }
  // Whether the socket is to be polled: not while a relay message waits
  // for its answer.
  bool waitsForClient() const { return phase != Relaying || !awaiting; }
  // Whether what the client sends next goes to the coprocess.
  bool writesToLink() const { return phase == Versions || phase == Relaying; }
  // Whether rootRoom bytes of the link's queue hold the next message that
  // the client's bytes would make: the opening of the exchange, or a relay
  // of one byte at least.
  bool fitsForRoot(size_t rootRoom) const;
  // Bytes of the client read in already wait to be taken, where no poll of
  // its socket sees them: to be relayed (when their message fits in
  // rootRoom), or messages left while its queue was long.
  bool inputWaits(size_t rootRoom);
  // Bytes written to the client that its socket has not taken yet.
  int queued() { return plainOut.bufferedBytes(); }
  // Whether reading more from the client waits for its queue to drain.
  bool queueFull() { return queued() >= clientQueueLimit; }
  // Hands the client what its socket takes now; gives it up when it has
  // taken nothing for too long. writable: poll has said that the socket
  // takes more. False once the connection has ended.
  bool deliver(bool writable);
  // Milliseconds until the client is given up unless its socket takes
  // something (-1: nothing is queued).
  int msUntilGivenUp();
  // The answer to the relay message under way has come, whole: a finished
  // one only with the outcome behind it. A phase that the coprocess closed
  // meanwhile (idle too long, or closed to make room) is answered so too.
  bool hasAnswer() const;
  // The link to the coprocess has failed: a connection that has not yet
  // finished its security phase never can, and ends. False once the
  // connection has ended.
  bool linkGone();

  void suspendMsgs(bool suspend) override;

  void framebufferUpdateRequest(rfb::SConnection* conn, const Rect& r, bool incremental,
                                bool secondFlag) override;
  rfb::SSecTypeFactoryMgr* getSSecTypeFactoryMgr(rfb::SConnection* conn) override;
  rfb::SCipherFactoryMgr* getSCipherFactoryMgr(rfb::SConnection* conn) override;
  rfb::SAuthFactoryMgr* getSAuthFactoryMgr(rfb::SConnection* conn) override;

private:
  enum Phase { Versions, Relaying, Serving, Ended };

  // True once the client's version has been read and accepted.
  bool readClientVersion();
  // The body of "SecIpc", which opens the exchange.
  void writeSecIpc(rdr::OutStream& os);
  void sendSecIpc();
  // The client bytes that one relay message carries within rootRoom bytes
  // of the link's queue.
  size_t relayFits(size_t rootRoom) const;
  // Relays what the client has sent, when it has sent anything, as far as
  // it fits in rootRoom.
  void relay(size_t rootRoom);
  // Makes room in one piece on the link for what is written next, so that
  // it adds no more than it was counted for.
  void reserveOnLink(size_t bytes);
  // One message of client bytes; its answer comes later.
  void sendRelay(const plat::MBuf<unsigned char>& bytes);
  // Hands the answers that have come to the client, and ends the phase
  // with the message that follows a finished one.
  void takeAnswers();
  // The second message after the last answer: the hand-back or the close.
  void phaseEnded(const plat::MBuf<unsigned char>& outcome);
  void rebuild(const unsigned char* data, int length);
  void abortExchange();
  void serve();
  // Ends the connection with the error; the client is told what its flags
  // ask for.
  void fail(const plat::Exception& e);
  // The connection's one result line.
  void report(const std::string& text);
  // Appends what is there now, up to max bytes; sets *ended at the end of
  // the client's stream.
  void takeClientBytes(plat::MBuf<unsigned char>& buf, int max, bool* ended);

  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* channel) override;
  // An answer comes whenever the coprocess has it, also while the core
  // waits for the reply to a check of its own: it is queued then.
  bool takesUnasked() const override { return true; }

  // Each delivery that moves something restarts the wait for the client.
  void writeBlocked(rdr::FdOutStream* stream, bool blocked) override;
  void writeShut(rdr::FdOutStream*) override {}

  int fd;
  rdr::FdInStream plainIn;
  rdr::FdOutStream plainOut;
  std::string peer;
  unsigned serial;
  io::MsgIpc* link;
  StandinSecurity* security;
  ResultOutput* out;
  plat::String replyName;
  Phase phase;
  bool suspended;
  bool reported;
  // A relay message has not been answered yet.
  bool awaiting;
  // Messages of the client wait in plainIn for its queue to drain.
  bool held;
  // What opening the exchange adds to the link's queue: "SecIpc" and the
  // empty relay behind it.
  size_t openingBytes;
  // When the client last took something of its queue, or when the queue
  // last was empty.
  std::chrono::steady_clock::time_point lastTaken;
  // The messages under the reply name not taken yet, in order; they may
  // carry keys.
  std::deque<plat::MBuf<unsigned char>> bodies;
};

#endif
