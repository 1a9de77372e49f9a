// Fuzz target for the named-message channel and its dispatch to readers.
//
// The first input byte chooses whether a reply name is awaited and how the
// data is cut up; the rest are the bytes that arrive on the channel. They are
// read twice: once by blocking reads of whole messages (readMessage, as the
// root coprocess reads), and once as they arrive in small pieces through the
// channel's input-ready path, where every read that runs out of data rewinds
// to the last checkpoint and is tried again later. Both must hand the readers
// the same messages, up to the first failure; after a failure the blocking
// side skips the message and goes on, the event-driven side shuts the
// transport down. At the end of input the event-driven side is called as a
// level-triggered loop calls it on a closed descriptor, and must shut the
// transport down within a bound.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib1/io/Io.h"
#include "lib1/io/IoHandler.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStreamV4.h"
#include "lib1/rdr/MemInStream.h"
#include "lib1/rdr/MemIoStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace {

const size_t maxInput = 100000;

// A transport over memory streams that the harness drives by hand.
class MemIo : public io::Io {
public:
  MemIo(rdr::InStream* is, rdr::OutStream* os)
  {
    in = is;
    out = os;
  }
  void setHandler(io::IoHandler* h, bool) override { handler = h; }
  void shutdown(bool, bool) override { shutDown = true; }
  const char* description() override { return "mem"; }
  const char* peerName() override { return ""; }
  const char* emptyTextA() override { return ""; }
  const char* emptyTextB() override { return ""; }
  void setTimeout(int) override {}

  io::IoHandler* handler = nullptr;
  bool shutDown = false;
};

typedef std::vector<std::string> Events;

// The readers of both runs: each reads its kind of body restartably and
// records what it read.
class Readers : public io::MsgIpc::Reader {
public:
  Readers(io::MsgIpc* ch, Events* events) : io::MsgIpc::Reader(ch), events(events), alt(ch, events)
  {
    for (const char* n : {"str", "echo", "twice", "swap", "s8"})
      ch->registerReader(n, this);
    // Deletes itself on an odd first byte.
    once = new SelfDeleting(ch, events, &once);
  }
  ~Readers() override { delete once; }

  bool readMsg(const char* name, rdr::FramedInStream* is, io::MsgIpc* ch) override
  {
    if (strcmp(name, "str") == 0) {
      std::unique_ptr<char[]> a(is->readString(256));
      std::unique_ptr<char[]> b(is->readString(256));
      events->push_back(std::string("str:") + a.get() + "|" + b.get());
    } else if (strcmp(name, "s8") == 0) {
      char buf[256];
      is->readString8Into(buf);
      events->push_back(std::string("s8:") + buf);
    } else if (strcmp(name, "echo") == 0) {
      // Kept across calls: a checkpoint after every piece.
      while (!is->atEnd()) {
        if (is->getPtr() == is->getEnd())
          is->check(true, 1);
        echoed.insert(echoed.end(), is->getPtr(), is->getEnd());
        is->setPtr(is->getEnd());
        is->checkpoint();
      }
      rdr::FramedOutStream* reply = ch->startMessage("echoResult");
      if (!echoed.empty())
        reply->writeBytes(echoed.data(), static_cast<int>(echoed.size()));
      reply->endMsg(true);
      events->push_back("echo:" + std::to_string(echoed.size()));
      echoes.push_back(echoed);
      echoed.clear();
    } else if (strcmp(name, "twice") == 0) {
      // Needs a second call before it reads anything.
      if (!armed) {
        armed = true;
        return false;
      }
      armed = false;
      events->push_back("twice:" + std::to_string(is->readU16()));
    } else if (strcmp(name, "swap") == 0) {
      // From now on "str" goes to the other reader.
      ch->registerReader("str", &alt);
      events->push_back("swap");
    }
    return true;
  }

  class Alt : public io::MsgIpc::Reader {
  public:
    Alt(io::MsgIpc* ch, Events* events) : io::MsgIpc::Reader(ch), events(events) {}
    bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
    {
      events->push_back("alt:" + std::to_string(is->readU32()));
      return true;
    }
    Events* events;
  };

  class SelfDeleting : public io::MsgIpc::Reader {
  public:
    SelfDeleting(io::MsgIpc* ch, Events* events, SelfDeleting** slot)
      : io::MsgIpc::Reader(ch), events(events), slot(slot)
    {
      ch->registerReader("once", this);
      ch->registerReader("once2", this);
    }
    ~SelfDeleting() override { *slot = nullptr; }
    bool readMsg(const char*, rdr::FramedInStream* is, io::MsgIpc*) override
    {
      int n = is->readU8();
      events->push_back("once:" + std::to_string(n));
      if (n & 1) {
        bool answer = n & 2;
        delete this;
        return answer;
      }
      return true;
    }
    Events* events;
    SelfDeleting** slot;
  };

  Events* events;
  Alt alt;
  SelfDeleting* once;
  std::vector<uint8_t> echoed;
  std::vector<std::vector<uint8_t> > echoes;
  bool armed = false;
};

// The replies of the echo reader must be whole messages with what it read.
void checkEchoes(rdr::MemOutStream& replies, const Readers& readers)
{
  rdr::MemInStream mem(replies.data(), replies.length());
  rdr::InStreamV4 in(&mem);
  size_t n = 0;
  try {
    while (in.startMsg(false)) {
      char name[256];
      in.readString8Into(name);
      if (strcmp(name, "echoResult") != 0 || n >= readers.echoes.size())
        std::abort();
      const std::vector<uint8_t>& want = readers.echoes[n++];
      std::vector<uint8_t> copy(want.size());
      const uint8_t* got = want.empty() ? nullptr : in.readBytes(copy.data(), static_cast<int>(want.size()));
      if ((got && memcmp(got, want.data(), want.size()) != 0) || !in.atEnd())
        std::abort();
      in.endMsg();
    }
  } catch (rdr::EndOfStream&) {
  }
  if (n != readers.echoes.size())
    std::abort();
}

// Blocking reads; returns the events before the first failure in *clean.
Events readWhole(const uint8_t* data, size_t size, const char* expected, Events* clean)
{
  Events events;
  bool failed = false;
  rdr::MemInStream mem(data, static_cast<int>(size));
  rdr::MemOutStream replies;
  MemIo io(&mem, &replies);
  {
    io::MsgIpc ch(nullptr, "whole", true);
    ch.accept(&io);
    Readers readers(&ch, &events);
    for (;;) {
      try {
        ch.readMessage(expected);
      } catch (rdr::EndOfStream&) {
        break;
      } catch (plat::Exception& e) {
        if (strcmp(e.text, "MsgIpc::readMessage: not in state startMsg") == 0)
          break;
        if (!failed)
          *clean = events;
        failed = true;
      }
    }
    checkEchoes(replies, readers);
  }
  if (!failed)
    *clean = events;
  return events;
}

Events readInPieces(const uint8_t* data, size_t size, size_t piece)
{
  Events events;
  rdr::MemIoStream pipe(nullptr, -1, 7);
  rdr::MemOutStream replies;
  MemIo io(&pipe, &replies);
  io::MsgIpc ch(nullptr, "pieces", false);
  ch.accept(&io);
  Readers readers(&ch, &events);
  if (!io.handler)
    std::abort();
  for (size_t fed = 0; !io.shutDown;) {
    if (fed < size) {
      size_t n = std::min(piece, size - fed);
      pipe.writeBytes(data + fed, static_cast<int>(n));
      pipe.flush();
      fed += n;
    } else {
      // After the end every read fails, so the transport must go. A reader
      // may still answer "not yet" without reading (the "twice" reader does
      // so on every other call); a closed descriptor stays readable, so a
      // level-triggered loop calls the channel again, as it does here. Every
      // reader here reads by its second call, so each two calls take in a
      // byte or meet the end: a channel still open after twice as many
      // calls as there are bytes would spin for ever.
      pipe.shutdownWrite();
      for (size_t calls = 0; !io.shutDown; calls++) {
        if (calls > 2 * (size + 1))
          std::abort();
        io.handler->readable(&io);
      }
      break;
    }
    io.handler->readable(&io);
  }
  // The transport's shutdown completes: the channel detaches.
  if (io.handler)
    io.handler->closed(&io);
  if (ch.getIo() || io.handler)
    std::abort();
  checkEchoes(replies, readers);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > maxInput)
    return 0;
  unsigned selector = data[0];
  data++;
  size--;
  const char* expected = (selector & 1) ? "echo" : nullptr;
  Events clean;
  Events whole = readWhole(data, size, expected, &clean);
  Events pieces = readInPieces(data, size, 1 + (selector >> 1) % 7);
  if (!expected && pieces != clean)
    std::abort();
  return 0;
}
