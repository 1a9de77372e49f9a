#include "lib1/io/MsgIpc.h"

#include <cstring>
#include <iterator>

#include "lib1/io/Io.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"

namespace io {

namespace {

plat::LogWriter& vlog = Ipc::vlog;

// plat::strCompare's order (byte-wise, null first), inline here: every
// message's name is compared a few times, and a call for each comparison,
// to strCompare or to the C library's strcmp with its set-up for long
// strings, made a good part of what a small message costs.
inline int compareNames(const char* a, const char* b)
{
  if (!a || !b)
    return a ? 1 : (b ? -1 : 0);
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) {
    x++;
    y++;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

}  // namespace

bool MsgIpc::NameLess::operator()(const plat::String& a, const char* b) const
{
  return compareNames(a.get(), b) < 0;
}

bool MsgIpc::NameLess::operator()(const char* a, const plat::String& b) const
{
  return compareNames(a, b.get()) < 0;
}

MsgIpc::MsgIpc(Owner* owner, const char* name, bool suspended, bool logDiscards)
  : ipc(name, this, suspended),
    owner(owner),
    in(ipc.in),
    out(ipc.out),
    state(&MsgIpc::startMsg),
    current(readers.end()),
    expected(nullptr),
    expectedRead(false),
    logDiscards(logDiscards)
{
}

MsgIpc::~MsgIpc()
{
  while (!readers.empty()) {
    Reader* reader = readers.begin()->second;
    removeReader(reader);
    reader->msgIpcGone(this);
  }
}

void MsgIpc::accept(Io* io)
{
  ipc.accept(io);
  rebind();
  state.setState(&MsgIpc::startMsg);
}

void MsgIpc::rebind()
{
  in.setUnderlying(ipc.in);
  out.setUnderlying(ipc.out);
}

rdr::FramedOutStream* MsgIpc::startMessage(const char* name)
{
  if (logDiscards && !ipc.io)
    vlog.debug("%s: Discarding message '%s'", ipc.name, name);
  out.startMsg();
  out.writeString8(name);
  return &out;
}

void MsgIpc::readMessage(const char* expectedName)
{
  if (state.getState() != &MsgIpc::startMsg)
    throw plat::Exception("MsgIpc::readMessage: not in state startMsg");

  // The name belongs to the caller: it must not outlive this call, whatever
  // way the call ends.
  struct ExpectedScope {
    ExpectedScope(const char** slot, const char* value) : slot(slot) { *slot = value; }
    ~ExpectedScope() { *slot = nullptr; }
    const char** slot;
  } scope(&expected, expectedName);
  expectedRead = false;

  try {
    for (;;) {
      bool progress = state.step(this, &in);
      rdr::StateMachine<MsgIpc>::StateFn now = state.getState();
      // A reader that closed the channel ends the wait with it.
      if (!now)
        break;
      // Back between messages: one has been handled, or none could begin
      // over a stream that does not wait, which has nothing more to give
      // this call.
      if (now == &MsgIpc::startMsg && (!progress || !expected || expectedRead))
        break;
    }
  } catch (plat::Exception& e) {
    vlog.info("%s: %s", ipc.name, e.text);
    try {
      if (in.inMsg()) {
        in.skipToEnd();
        in.endMsg();
      }
      state.setState(&MsgIpc::startMsg);
    } catch (plat::Exception& skipError) {
      // The stream is stuck inside the message; the machine stays where it
      // was, so that later reads are refused rather than misframed.
      vlog.error("%s: skip error: %s", ipc.name, skipError.text);
    }
    throw;
  }
  if (expected && !expectedRead && !state.getState())
    throw plat::Exception(1, "MsgIpc: channel closed while waiting for %s", expected);
}

bool MsgIpc::startMsg()
{
  if (!in.startMsg(false))
    return false;
  state.setState(&MsgIpc::readName);
  return true;
}

bool MsgIpc::readName()
{
  char name[256];
  // In place when the window holds the whole name, as it does unless a
  // frame or a refill cuts it.
  const uint8_t* p = in.getPtr();
  if (p != in.getEnd() && in.getEnd() - p > *p) {
    std::memcpy(name, p + 1, *p);
    name[*p] = 0;
    in.setPtr(p + 1 + *p);
  } else {
    in.readString8Into(name);
  }
  // The last message's entry first: a side that waits for replies mostly
  // gets the same name again, and so does a reader's stream of messages.
  ReaderMap::iterator entry = current != readers.end() && compareNames(current->first.get(), name) == 0
                                  ? current
                                  : readers.find(name);
  if (expected) {
    if (compareNames(name, expected) == 0)
      expectedRead = true;
    else if (entry == readers.end() || !entry->second->takesUnasked())
      throw plat::Exception(1, "MsgIpc: expected message %s, got %s", expected, name);
  }
  if (entry == readers.end()) {
    vlog.info("%s: Bad msg name '%s'", ipc.name, name);
    state.setState(&MsgIpc::skipMsg);
  } else {
    current = entry;
    state.setState(&MsgIpc::dispatch);
  }
  return true;
}

bool MsgIpc::dispatch()
{
  if (!current->second->readMsg(current->first.get(), &in, this))
    return false;
  // A reader that removed itself has moved the machine on to skipMsg
  // already, and one that closed the channel has stopped it.
  if (state.getState() == &MsgIpc::dispatch)
    state.setState(&MsgIpc::skipMsg);
  return true;
}

bool MsgIpc::skipMsg()
{
  in.skipToEnd();
  in.endMsg();
  state.setState(&MsgIpc::startMsg);
  return true;
}

void MsgIpc::registerReader(const char* name, Reader* reader)
{
  ReaderMap::iterator entry = readers.find(name);
  if (entry != readers.end())
    entry->second = reader;
  else
    readers.emplace(plat::String(name), reader);
}

bool MsgIpc::hasReader(const char* name) const
{
  return readers.find(name) != readers.end();
}

void MsgIpc::removeEntry(ReaderMap::iterator entry)
{
  if (entry == current) {
    // A reader that leaves while it handles a message is not called again
    // for it.
    if (state.getState() == &MsgIpc::dispatch)
      state.setState(&MsgIpc::skipMsg);
    current = readers.end();
  }
  readers.erase(entry);
}

void MsgIpc::removeReader(Reader* reader)
{
  for (ReaderMap::iterator entry = readers.begin(); entry != readers.end();) {
    ReaderMap::iterator next = std::next(entry);
    if (entry->second == reader)
      removeEntry(entry);
    entry = next;
  }
}

void MsgIpc::removeReader(const char* name)
{
  ReaderMap::iterator entry = readers.find(name);
  if (entry != readers.end())
    removeEntry(entry);
}

void MsgIpc::close(bool notify)
{
  ipc.close();
  rebind();
  state.setState(nullptr);
  if (notify && owner)
    owner->msgIpcClosed(this);
}

Io* MsgIpc::release()
{
  if (in.inMsg()) {
    in.skipToEnd();
    in.endMsg();
  }
  Io* io = ipc.release();
  rebind();
  state.setState(nullptr);
  return io;
}

void MsgIpc::readable(Ipc* channel)
{
  while (in.getUnderlying()) {
    if (!state.step(this, &in))
      break;
  }
}

void MsgIpc::closed(Ipc* channel)
{
  rebind();
  if (owner)
    owner->msgIpcClosed(this);
}

}  // namespace io
