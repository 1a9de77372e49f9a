// The named-message channel between two processes.
//
// A message is one framed message (rdr::InStreamV4 / rdr::OutStreamV4)
// whose payload begins with the message's name: an 8-bit length and at most
// 255 bytes. Readers register under one or more names, and the channel hands
// each incoming message's body to the reader of its name. A side that has
// sent a request reads with the name of the reply it expects; replies are
// written by the reader while it handles the request.
//
// The channel is a small state machine (startMsg, readName, dispatch,
// skipMsg) driven either by readMessage, which blocks until one message has
// been handled, or by the input-ready notifications of its byte channel when
// it is not suspended.

#ifndef LIB1_IO_MSGIPC_H
#define LIB1_IO_MSGIPC_H

#include <map>

#include "lib1/io/IoAcceptor.h"
#include "lib1/io/Ipc.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/OutStreamV4.h"
#include "lib1/rdr/StateMachine.h"

namespace io {

class MsgIpc : public IoAcceptor, private Ipc::Callback {
public:
  // Told when the transport has gone.
  class Owner {
  public:
    virtual void msgIpcClosed(MsgIpc* ipc) = 0;
    virtual ~Owner() {}
  };

  // The base of every message reader. A subclass constructor sets ipc and
  // registers the names it serves; the destructor removes them again.
  class Reader {
  public:
    explicit Reader(MsgIpc* ipc = nullptr) : ipc(ipc) {}
    virtual ~Reader()
    {
      if (ipc)
        ipc->removeReader(this);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads the body that follows the name in `is`. True: the message has
    // been handled, and whatever is left of it is skipped. False: more input
    // is needed; called again.
    virtual bool readMsg(const char* name, rdr::FramedInStream* is, MsgIpc* channel) = 0;
    // The channel is being destroyed: forget it, so that the destructor does
    // not touch it.
    virtual void msgIpcGone(MsgIpc* channel)
    {
      if (channel == ipc)
        ipc = nullptr;
    }
    // True for a reader whose messages the peer may send at any time, not
    // only in answer to a request (a security phase that the other side
    // ends on its own): they are handed to it also while a wait for another
    // reply is under way, which then goes on.
    virtual bool takesUnasked() const { return false; }

    MsgIpc* ipc;
  };

  // name is not copied: it must outlive the channel. owner may be null.
  MsgIpc(Owner* owner, const char* name, bool suspended, bool logDiscards = false);
  // Tells every reader still registered that the channel is gone, then
  // shuts the transport down.
  ~MsgIpc() override;
  MsgIpc(const MsgIpc&) = delete;
  MsgIpc& operator=(const MsgIpc&) = delete;

  // Attaches the transport and starts the machine.
  void accept(Io* io) override;

  // Begins a message and writes its name (cut at 255 bytes). The caller
  // writes the body to the stream returned and ends it with endMsg(true).
  // Without a transport the message is lost.
  rdr::FramedOutStream* startMessage(const char* name);
  // Handles one incoming message, waiting for it when the transport's
  // streams wait; over streams that do not wait it returns at once when no
  // message can begin. With `expected` the message must bear that name, but
  // for messages of readers that take them unasked, which are handled on
  // the way. After a failure the rest of the message is skipped and the
  // failure raised again; when even the skip fails (the stream ended inside
  // the message) every later call is refused.
  void readMessage(const char* expected = nullptr);

  // A later reader under the same name replaces the earlier one.
  void registerReader(const char* name, Reader* reader);
  bool hasReader(const char* name) const;
  // Removes every name of the reader; a reader may do so, and delete
  // itself, while it handles a message.
  void removeReader(Reader* reader);
  void removeReader(const char* name);

  // Detaches the transport and shuts it down; the owner is told when
  // `notify` is set.
  void close(bool notify);
  // Ends any half-read message and detaches the transport without shutting
  // it down; returns it.
  Io* release();

  const char* getName() const { return ipc.name; }
  Io* getIo() const { return ipc.io; }
  // Whether bytes of the transport have been read and wait in its stream:
  // a read of one message can take in the next ones with it, and no poll
  // of the descriptor reports them.
  bool inputBuffered() const { return ipc.in && ipc.in->getPtr() < ipc.in->getEnd(); }

private:
  struct NameLess {
    using is_transparent = void;
    bool operator()(const plat::String& a, const plat::String& b) const { return a < b; }
    bool operator()(const plat::String& a, const char* b) const;
    bool operator()(const char* a, const plat::String& b) const;
  };
  typedef std::map<plat::String, Reader*, NameLess> ReaderMap;

  void readable(Ipc* channel) override;
  void closed(Ipc* channel) override;

  bool startMsg();
  bool readName();
  bool dispatch();
  bool skipMsg();

  void removeEntry(ReaderMap::iterator entry);
  void rebind();

  Ipc ipc;
  Owner* owner;
  rdr::InStreamV4 in;
  rdr::OutStreamV4 out;
  rdr::StateMachine<MsgIpc> state;
  ReaderMap readers;
  // The entry of the reader handling the current message.
  ReaderMap::iterator current;
  // Borrowed from the caller of readMessage, for that call only.
  const char* expected;
  // Whether the message that readMessage waits for has come.
  bool expectedRead;
  bool logDiscards;
};

}  // namespace io

#endif
