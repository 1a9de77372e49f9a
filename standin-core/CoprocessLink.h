// The core's end of its link to the root coprocess, as a transport of the
// link's channel.
//
// Root reads one message, answers it and only then reads the next; while it
// writes an answer that the link cannot take, it waits. The core, serving
// many RFB clients, relays their bytes faster than root answers them. Were
// the core also to wait while it writes, with root's answers unread, the two
// would each wait for the other to read, for good. So the core never waits
// to write without reading root's answers meanwhile: what it writes is
// queued in the output stream's buffer and leaves as the link takes it,
// delivered by the core's poll loop (deliver) and by every wait of this
// transport; and a wait to write takes in what root sends meanwhile,
// keeping it for the input stream.

#ifndef STANDIN_CORE_COPROCESSLINK_H
#define STANDIN_CORE_COPROCESSLINK_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "lib1/io/Io.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/MBuf.h"

namespace io {
class MsgIpc;
}

class CoprocessLink : public io::Io {
public:
  // Puts a transport of this kind under the channel in place of its own, on
  // the same descriptor; the transport replaced lives on unused until this
  // one ends, and closes the descriptor then. Null when the channel has no
  // descriptor transport (it keeps what it had).
  static CoprocessLink* takeOver(io::MsgIpc* channel);

  int getFd() const { return fd; }
  // Bytes written that the link has not taken yet.
  size_t queued() const;
  // Hands the link what it takes now, without waiting. Throws when the link
  // has failed.
  void deliver();
  // Whether bytes from root wait where no poll of the descriptor sees them:
  // read in with an earlier message, or while a write waited.
  bool inputWaiting() const;

  // The bytes that a message of this payload (its name included) adds to
  // the queue when it is written into room made for it by reserve: the
  // channel's framing then cuts it only where a frame is full.
  static size_t messageBytes(size_t payload);
  // Makes that many bytes of room, in one piece, for the messages written
  // next. Only between messages: the buffer may move.
  void reserve(size_t bytes);

  // The channel reads the link only when asked: there is no handler to set.
  void setHandler(io::IoHandler* handler, bool readable) override;
  // Ends the transport at once; what is still queued is dropped with it.
  void shutdown(bool flush, bool tellHandler) override;
  const char* description() override;
  const char* peerName() override { return ""; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  // Waits on the link are never cut short: root always answers.
  void setTimeout(int) override {}

private:
  class Input;
  class Output;

  CoprocessLink(io::Io* replaced, int fd);
  ~CoprocessLink() override;

  // The waits of the two streams. Each delivers what is queued and takes in
  // what root sends while it waits, so neither side ever waits on the
  // other's reading.
  void awaitInput();
  void awaitOutput();
  // Takes in what root has sent, for the input stream.
  void stashInput();
  // The streams' own ends: a refill that waits until root sends, and a
  // delivery that waits only when asked to.
  int fill(uint8_t* buf, int maxLen);
  int send(const uint8_t* data, int len, bool wait);

  io::Io* replaced;
  int fd;
  Input* input;
  Output* output;
  // Bytes from root taken in while a write waited, from stashAt of the
  // first chunk on (they may carry keys), and whether the link ended behind
  // them.
  std::deque<plat::MBuf<uint8_t>> stash;
  int stashAt;
  bool stashEnded;
  plat::DString desc;
};

#endif
