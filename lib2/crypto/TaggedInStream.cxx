/*
 * Turns length-prefixed, tagged messages into plaintext that becomes readable once its tag is
 * accepted. overrun runs the cycle: readLength opens a message, readData stores its bytes and
 * passes them to decryptData, and readTag asks checkTag for a verdict. In buf, readable bytes end
 * at end, and the received bytes of the current message wait hidden behind it. A verdict may also
 * arrive later through setVerifyResult, and until then stalled holds back further reading. A saved
 * state is read and checked apart from the live one before it takes its place.
 */
#include "lib2/crypto/TaggedInStream.h"

#include <algorithm>
#include <cstring>

#include "lib1/plat/String.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/crypto/detail/StateIo.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/TaggedInStream";
const int maxMessageLen = 65535;
const int maxTagLen = 64;

void freeWiped(uint8_t*& p, int size)
{
  // The pointer is cleared after freeing, so a second call does nothing.
  if (p) {
    plat::wipe(p, static_cast<size_t>(size));
    delete[] p;
    p = nullptr;
  }
}

// Offsets and counts of a state: neither the top bit nor more than the
// buffer holds.
int serializePtrIn(rdr::InStream* is, int bufSize)
{
  uint32_t v = is->readU32();
  // A value equal to bufSize is allowed, since an offset may stand just past the last byte.
  if ((v & 0x80000000u) || v > static_cast<uint32_t>(bufSize))
    throw plat::Exception("TaggedInStream::serializePtrIn: ptr exceeds bufSize");
  return static_cast<int>(v);
}

void refuse(const char* what)
{
  throw plat::ExceptionFmt("TaggedInStream: invalid state: %s", what);
}

}  // namespace

TaggedInStream::PendingState::PendingState()
    : bufSize(0), discarded(0), remaining(0), checkpointPos(0), rewindable(true), inMsg(false),
      checkpointOffset(0), ptrOffset(0), endOffset(0), received(0), cipherReceived(0),
      buf(nullptr), cipherBuf(nullptr)
{
}

// Frees what adoptState did not take over, such as the buffers of a state that failed halfway.
TaggedInStream::PendingState::~PendingState()
{
  freeWiped(buf, bufSize);
  freeWiped(cipherBuf, bufSize);
}

TaggedInStream::TaggedInStream(rdr::InStream* in_, int tagLen_, bool inPlace, int bufSize_,
                               int reserve_)
    : cb(nullptr), in(in_), error(nullptr), tagLen(tagLen_), reserve(reserve_),
      bufSize(bufSize_ ? bufSize_ : defaultBufSize), discarded(0), remaining(0), received(0),
      cipherReceived(0), buf(nullptr), cipherBuf(nullptr), inMsg(false), stalled(false)
{
  PLAT_ASSERT_AT(tagLen > 0 && tagLen <= maxTagLen, thisFile, __LINE__);
  PLAT_ASSERT_AT(bufSize > 0 && bufSize <= maxBufSize, thisFile, __LINE__);
  // A reserve as large as the buffer would leave no room for data.
  PLAT_ASSERT_AT(reserve >= 0 && reserve < bufSize, thisFile, __LINE__);
  buf = new uint8_t[bufSize];
  if (!inPlace)
    cipherBuf = new uint8_t[bufSize];
  ptr = end = checkpointPtr = buf;
  in->checkpoint();
}

TaggedInStream::~TaggedInStream()
{
  // The plaintext may be a password on its way to the login check.
  freeBuffers();
  delete[] error;
}

void TaggedInStream::freeBuffers()
{
  freeWiped(buf, bufSize);
  freeWiped(cipherBuf, bufSize);
}

int TaggedInStream::pos()
{
  // Added as unsigned values, so a position past INT_MAX wraps instead of overflowing a signed
  // int.
  return static_cast<int>(static_cast<uint32_t>(discarded) + static_cast<uint32_t>(ptr - buf));
}

void TaggedInStream::compact()
{
  if (checkpointPtr == buf)
    return;
  int gone = static_cast<int>(checkpointPtr - buf);
  // The hidden bytes behind end move too. With the checkpoint at 100, ptr at 120, end at 150 and
  // 30 received, 80 bytes move to the front, ptr becomes 20, end 50, and discarded grows by 100,
  // so pos() is unchanged.
  int keep = static_cast<int>(end - checkpointPtr) + received;
  std::memmove(buf, checkpointPtr, static_cast<size_t>(keep));
  discarded = static_cast<int>(static_cast<uint32_t>(discarded) + static_cast<uint32_t>(gone));
  ptr -= gone;
  end -= gone;
  checkpointPtr = buf;
}

bool TaggedInStream::overrun(int itemSize)
{
  // Without a verdict nothing more is read from in; the next message would land among bytes still
  // waiting for release.
  if (stalled)
    return false;
  if (error)
    throw plat::Exception(error);
  compact();
  if (end - ptr >= itemSize)
    return true;
  // One item may need several messages, as each may be shorter than itemSize or even empty.
  while (!stalled && end - ptr < itemSize) {
    if (!inMsg && !readLength())
      return false;
    if (remaining > 0) {
      int got = readData();
      if (got < 0)
        return true;
      if (got == 0)
        return false;
    } else {
      // An empty message comes here straight after its length, without a call to readData.
      readTag();
    }
  }
  return end - ptr >= itemSize;
}

// A new message is started only when a byte of it is there; the second
// length byte is then waited for.
bool TaggedInStream::readLength()
{
  if (in->getPtr() == in->getEnd() && !in->check(false, 1))
    return false;
  uint8_t header[2];
  // If this read cannot finish, no member has changed yet and the length is read again next time.
  // The result may point somewhere other than header, hence the copy below.
  const uint8_t* p = in->readBytes(header, 2);
  if (p != header)
    std::memcpy(header, p, 2);
  inMsg = true;
  // The bytes 0x01 0x2C give 300.
  remaining = (header[0] << 8) | header[1];
  startMessage(header, 2);
  // Matches inMsg: a rewind of in must not deliver the length bytes a second time.
  in->checkpoint();
  return true;
}

// Takes what the underlying stream holds of the message's data: the number
// of bytes taken, 0 when none can be had now, -1 when the buffer is full but
// the reader has plaintext to consume first.
int TaggedInStream::readData()
{
  int held = cipherBuf ? cipherReceived : received;
  // With a bufSize of 1000, end at 600, 300 bytes held and a reserve of 16, 84 bytes of room are
  // left.
  int room = bufSize - static_cast<int>(end - buf) - held - reserve;
  int n = std::min(room, remaining);
  if (n <= 0) {
    if (ptr != end)
      return -1;
    throw plat::ExceptionFmt("TaggedInStream: message too large");
  }
  if (in->getPtr() == in->getEnd() && !in->check(false, 1))
    return 0;
  // Takes only what is already there, so a long message is processed piece by piece instead of
  // being awaited whole.
  n = std::min(n, static_cast<int>(in->getEnd() - in->getPtr()));
  uint8_t* dst = cipherBuf ? cipherBuf + cipherReceived : buf + (end - buf) + received;
  std::memcpy(dst, in->getPtr(), static_cast<size_t>(n));
  in->setPtr(in->getPtr() + n);
  remaining -= n;
  if (cipherBuf) {
    cipherReceived += n;
  } else {
    received += n;
  }
  // The counts already include these bytes when decryptData runs.
  decryptData(dst, n);
  // The piece has been stored and processed; delivering it again after a rewind would process it
  // twice.
  in->checkpoint();
  return n;
}

void TaggedInStream::readTag()
{
  uint8_t tag[maxTagLen];
  // If the tag is not complete yet, inMsg stays true and remaining 0, so the next overrun comes
  // back to this point.
  const uint8_t* p = in->readBytes(tag, tagLen);
  bool authentic = checkTag(p);
  // A false result means that the verdict is still to come; received then stays hidden until
  // setVerifyResult.
  stalled = !authentic;
  in->checkpoint();
  inMsg = false;
  if (authentic) {
    end += received;
    received = 0;
    cipherReceived = 0;
  }
}

void TaggedInStream::setError(const char* text)
{
  // Also covers text being error itself, which would otherwise be freed before it is copied.
  if (error && std::strcmp(error, text) == 0)
    return;
  delete[] error;
  error = plat::strDup(text);
}

void TaggedInStream::setVerifyResult(const char* errorText)
{
  stalled = false;
  if (errorText) {
    // The received bytes stay behind end, and the next overrun throws this text.
    setError(errorText);
  } else {
    end += received;
    received = 0;
    cipherReceived = 0;
  }
  PLAT_ASSERT_AT(cb, thisFile, __LINE__);
  // Called last, so the callback finds the stream settled. A callback must be set before a verdict
  // is delivered.
  cb->verifyDone(this);
}

uint32_t TaggedInStream::serializePtrOut(const uint8_t* p)
{
  if (p < buf || p - buf > bufSize)
    throw plat::Exception("TaggedInStream::serializePtrOut: ptr exceeds bufSize");
  return static_cast<uint32_t>(p - buf);
}

void TaggedInStream::serializeOut(rdr::OutStream* os)
{
  // All offsets first: a bad one must leave nothing written.
  uint32_t checkpointOffset = serializePtrOut(checkpointPtr);
  uint32_t ptrOffset = serializePtrOut(ptr);
  uint32_t endOffset = serializePtrOut(end);
  // The order and widths from here on must match readState.
  os->writeU32(static_cast<uint32_t>(bufSize));
  os->writeU32(static_cast<uint32_t>(discarded));
  os->writeU32(static_cast<uint32_t>(remaining));
  os->writeU32(checkpointPos);
  os->writeU8(rewindable ? 1 : 0);
  os->writeU8(inMsg ? 1 : 0);
  os->writeU32(checkpointOffset);
  os->writeU32(ptrOffset);
  os->writeU32(endOffset);
  os->writeU32(static_cast<uint32_t>(received));
  os->writeU32(static_cast<uint32_t>(cipherReceived));
  // Starts at the checkpoint, since a rewind goes no further back: with the checkpoint at 10, end
  // at 50 and 5 received, 45 bytes are written.
  os->writeBytes(checkpointPtr, static_cast<int>(endOffset - checkpointOffset) + received);
  if (cipherBuf)
    os->writeBytes(cipherBuf, cipherReceived);
}

void TaggedInStream::readState(rdr::InStream* is, PendingState& st)
{
  uint32_t size = is->readU32();
  // Checked while still unsigned, so a huge value cannot turn into a negative size.
  if (size == 0 || size > static_cast<uint32_t>(maxBufSize) ||
      static_cast<int>(size) <= reserve)
    refuse("buffer size");
  st.bufSize = static_cast<int>(size);
  st.discarded = static_cast<int>(is->readU32());
  uint32_t rem = is->readU32();
  if (rem > static_cast<uint32_t>(maxMessageLen))
    refuse("remaining length");
  st.remaining = static_cast<int>(rem);
  st.checkpointPos = is->readU32();
  st.rewindable = is->readU8() != 0;
  st.inMsg = is->readU8() != 0;
  st.checkpointOffset = serializePtrIn(is, st.bufSize);
  st.ptrOffset = serializePtrIn(is, st.bufSize);
  st.endOffset = serializePtrIn(is, st.bufSize);
  st.received = serializePtrIn(is, st.bufSize);
  st.cipherReceived = serializePtrIn(is, st.bufSize);

  if (st.checkpointOffset > st.ptrOffset || st.ptrOffset > st.endOffset)
    refuse("offsets out of order");
  int usable = st.bufSize - reserve;
  if (st.endOffset + st.received > usable)
    refuse("plaintext exceeds buffer");
  if (!cipherBuf && st.cipherReceived != 0)
    refuse("ciphertext count of an in-place stream");
  // Plaintext may lag behind the ciphertext it comes from but cannot exceed it.
  if (cipherBuf && (st.endOffset + st.cipherReceived > usable || st.received > st.cipherReceived))
    refuse("ciphertext count");
  int held = cipherBuf ? st.cipherReceived : st.received;
  if (!st.inMsg && (st.remaining != 0 || held != 0))
    refuse("message counts between messages");
  if (held + st.remaining > maxMessageLen)
    refuse("message length");

  // Allocated only after the counts have been checked; st owns the buffers, so a failing read
  // below still frees them.
  st.buf = new uint8_t[st.bufSize];
  if (cipherBuf)
    st.cipherBuf = new uint8_t[st.bufSize];
  // The bytes return to their saved offset, which keeps pos() the same as before.
  detail::readRaw(is, st.buf + st.checkpointOffset,
                  st.endOffset + st.received - st.checkpointOffset);
  if (cipherBuf)
    detail::readRaw(is, st.cipherBuf, st.cipherReceived);
}

void TaggedInStream::adoptState(PendingState& st)
{
  // Must come before bufSize changes, because the old size says how much to wipe.
  freeBuffers();
  bufSize = st.bufSize;
  buf = st.buf;
  cipherBuf = st.cipherBuf;
  // Ownership has moved to the stream; otherwise the destructor of st would free the live buffers.
  st.buf = st.cipherBuf = nullptr;
  discarded = st.discarded;
  remaining = st.remaining;
  checkpointPos = st.checkpointPos;
  rewindable = st.rewindable;
  inMsg = st.inMsg;
  checkpointPtr = buf + st.checkpointOffset;
  ptr = buf + st.ptrOffset;
  end = buf + st.endOffset;
  received = st.received;
  cipherReceived = st.cipherReceived;
  stalled = false;
  delete[] error;
  error = nullptr;
}

void TaggedInStream::readStates(rdr::InStream* is,
                                const std::function<void(const PendingState&)>& readOwn,
                                const std::function<void()>& adoptOwn)
{
  PendingState pending;
  try {
    readState(is, pending);
    readOwn(pending);
  } catch (plat::Exception& e) {
    stalled = false;
    // Kept as the stream's error, so later reads fail as well instead of continuing from the old
    // state.
    setError(e.text);
    throw;
  } catch (...) {
    stalled = false;
    setError("TaggedInStream: state not read");
    throw;
  }
  // Both parts are complete here. adoptOwn must not throw, or the derived part and the base could
  // end up from different states.
  adoptOwn();
  adoptState(pending);
}

void TaggedInStream::serializeIn(rdr::InStream* is)
{
  readStates(is, [](const PendingState&) {}, [] {});
}

}  // namespace crypto
