/*
 * Carries the channel's bytes over a socket without letting a blocked write keep incoming bytes
 * unread. Writes collect in the output stream, which passes them to send(); reads come through
 * fill(), which empties the stash before it asks the socket. A wait for input also delivers queued
 * output, and a wait for output moves arriving bytes to the stash, so the two directions share the
 * descriptor, the stash and its end mark.
 */
#include "standin-core/CoprocessLink.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "lib1/io/FdIo.h"
#include "lib1/io/MsgIpc.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/BufferedInStream.h"
#include "lib1/rdr/BufferedOutStream.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/OutStreamV4.h"

class CoprocessLink::Input : public rdr::BufferedInStream {
public:
  explicit Input(CoprocessLink& link) : link(link) {}

protected:
  int fillBuffer(uint8_t* buf, int maxLen) override { return link.fill(buf, maxLen); }

private:
  CoprocessLink& link;
};

class CoprocessLink::Output : public rdr::BufferedOutStream {
public:
  explicit Output(CoprocessLink& link) : link(link)
  {
    // A flush hands over what the link takes; the rest waits in the buffer.
    noWait = true;
  }

protected:
  int writeData(const uint8_t* data, int len, bool wait) override
  {
    return link.send(data, len, wait);
  }

private:
  CoprocessLink& link;
};

CoprocessLink* CoprocessLink::takeOver(io::MsgIpc* channel)
{
  io::Io* previous = channel->release();
  if (!previous)
    return nullptr;
  // Without a descriptor there is nothing to poll, so the channel gets its transport back.
  if (!previous->fdIo()) {
    channel->accept(previous);
    return nullptr;
  }
  CoprocessLink* link = new CoprocessLink(previous, previous->fdIo()->getFd());
  channel->accept(link);
  return link;
}

CoprocessLink::CoprocessLink(io::Io* replaced, int fd)
  : replaced(replaced), fd(fd), input(nullptr), output(nullptr), stashAt(0), stashEnded(false)
{
  input = new Input(*this);
  output = new Output(*this);
  in = input;
  out = output;
}

CoprocessLink::~CoprocessLink()
{
  in = nullptr;
  // The base's pointers are cleared before the streams they point to are deleted.
  out = nullptr;
  delete input;
  delete output;
  // It owns the descriptor.
  delete replaced;
}

size_t CoprocessLink::queued() const
{
  return static_cast<size_t>(output->bufferedBytes());
}

void CoprocessLink::deliver()
{
  // Called between messages only: the buffer may be reset once it is empty.
  output->flushBuffer(false);
}

size_t CoprocessLink::messageBytes(size_t payload)
{
  // The channel's frames, at least one for every message.
  const size_t frame = rdr::OutStreamV4::maxPayload, header = rdr::OutStreamV4::headerSize;
  // Rounds up: if a frame held 100 bytes behind a header of 4, a payload of 250 would take 3
  // frames and 262 bytes.
  size_t frames = payload == 0 ? 1 : (payload + frame - 1) / frame;
  return payload + frames * header;
}

void CoprocessLink::reserve(size_t bytes)
{
  if (output->getEnd() - output->getPtr() < static_cast<std::ptrdiff_t>(bytes))
    output->overrun(static_cast<int>(bytes), 1);
}

bool CoprocessLink::inputWaiting() const
{
  // An end met while writing counts too, so that the caller reads on and gets EndOfStream.
  return input->getPtr() < input->getEnd() || !stash.empty() || stashEnded;
}

void CoprocessLink::setHandler(io::IoHandler* handler, bool)
{
  if (handler)
    throw plat::Exception("CoprocessLink: the link is read only when asked");
}

void CoprocessLink::shutdown(bool, bool)
{
  // The object is gone on return; the caller must not touch it again.
  delete this;
}

const char* CoprocessLink::description()
{
  if (desc.length() == 0)
    desc.appendf("<fd%d>", fd);
  return desc.get();
}

int CoprocessLink::fill(uint8_t* buf, int maxLen)
{
  for (;;) {
    // Stashed bytes arrived before whatever the socket still holds, so they go first. A chunk of
    // 100 read with maxLen 60 gives 60, then 40, and is dropped.
    if (!stash.empty()) {
      plat::MBuf<uint8_t>& chunk = stash.front();
      int n = std::min(chunk.length - stashAt, maxLen);
      std::memcpy(buf, chunk.data + stashAt, static_cast<size_t>(n));
      stashAt += n;
      if (stashAt == chunk.length) {
        stash.pop_front();
        stashAt = 0;
      }
      return n;
    }
    // Checked only once the stash is empty, so the bytes ahead of the end are still read.
    if (stashEnded)
      throw rdr::EndOfStream();
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(maxLen), MSG_DONTWAIT);
    if (n > 0)
      return static_cast<int>(n);
    if (n == 0)
      throw rdr::EndOfStream();
    int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw plat::SystemException("read", err);
    awaitInput();
  }
}

int CoprocessLink::send(const uint8_t* data, int len, bool wait)
{
  for (;;) {
    // May take only part of the data and returns that count. MSG_NOSIGNAL makes a closed peer an
    // error to throw instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0)
      return static_cast<int>(n);
    int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw plat::SystemException("write", err);
    // Zero tells the stream that nothing was taken, so the bytes stay queued.
    if (!wait)
      return 0;
    awaitOutput();
  }
}

void CoprocessLink::awaitInput()
{
  for (;;) {
    bool sending = output->bufferedBytes() > 0;
    // POLLOUT is asked for only while something is queued: an idle link is writable nearly always,
    // and poll would return at once, again and again.
    pollfd p = {fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw plat::SystemException("poll", errno);
    }
    // Root's answer first: it may be the last thing that a failing link
    // gives.
    if (p.revents & (POLLIN | POLLERR | POLLHUP))
      return;
    // Only whole frames lie before the buffer's end: a message being
    // written keeps its open frame behind it.
    if (p.revents & POLLOUT)
      output->deliverBuffered(false);
  }
}

void CoprocessLink::awaitOutput()
{
  for (;;) {
    // After the end the socket stays readable for good, so POLLIN is left out to keep this loop
    // from spinning.
    pollfd p = {fd, static_cast<short>(POLLOUT | (stashEnded ? 0 : POLLIN)), 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw plat::SystemException("poll", errno);
    }
    // Input is taken in even when the link is writable as well, before the return below. On an
    // error the wait ends too, and the next send reports it.
    if (p.revents & POLLIN)
      stashInput();
    if (p.revents & (POLLOUT | POLLERR | POLLHUP))
      return;
  }
}

void CoprocessLink::stashInput()
{
  uint8_t buf[16384];
  for (;;) {
    // Reads until the socket is empty. Only reads above zero make a chunk, so fill() never finds
    // an empty one at the front.
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      stash.emplace_back(true);
      stash.back().resize(static_cast<int>(n));
      std::memcpy(stash.back().data, buf, static_cast<size_t>(n));
      // The bytes may carry keys, so no copy is left on the stack.
      plat::wipe(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      // Only noted, not thrown: the write under way goes on, and fill() raises the end after the
      // stashed bytes.
      stashEnded = true;
      return;
    }
    int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK)
      throw plat::SystemException("read", err);
    return;
  }
}
