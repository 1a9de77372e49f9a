/*
 * Collects plaintext in a message buffer and passes it on as sealed messages. The write window
 * from ptr to end lies over the plaintext part of buf, so callers write straight into the next
 * message; overrun and flush both go through flushMessage, which has the subclass seal it and then
 * reopens the window. A state is read into a PendingState first and replaces the live members only
 * after the subclass's items were read too.
 */
#include "lib2/crypto/TaggedOutStream.h"

#include <cstring>

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib2/crypto/detail/StateIo.h"

namespace crypto {

namespace {

const char* const thisFile = "lib2/crypto/TaggedOutStream";

void freeWiped(uint8_t*& p, int size)
{
  if (p) {
    plat::wipe(p, static_cast<size_t>(size));
    delete[] p;
    p = nullptr;
  }
}

}  // namespace

TaggedOutStream::PendingState::~PendingState()
{
  freeWiped(buf, 2 + maxItemSize);
}

TaggedOutStream::TaggedOutStream(rdr::OutStream* out_, int tagLen_, int maxItemSize_)
    : out(out_), maxItemSize(maxItemSize_ ? maxItemSize_ : defaultMaxItemSize), totalWritten(0),
      tagLen(tagLen_), buf(nullptr), error(nullptr)
{
  PLAT_ASSERT_AT(maxItemSize > 0 && maxItemSize <= maxMaxItemSize, thisFile, __LINE__);
  PLAT_ASSERT_AT(tagLen > 0, thisFile, __LINE__);
  // The tag room lies beyond end, so a tag fits at ptr even when the window is full: with 6600 and
  // a 16-byte tag, 6618 bytes are allocated and end is at offset 6602.
  buf = new uint8_t[2 + maxItemSize + tagLen];
  ptr = buf + 2;
  end = buf + 2 + maxItemSize;
}

TaggedOutStream::~TaggedOutStream()
{
  freeBuffer();
  delete[] error;
}

void TaggedOutStream::freeBuffer()
{
  freeWiped(buf, 2 + maxItemSize + tagLen);
}

void TaggedOutStream::checkUsable()
{
  if (error)
    throw plat::Exception(error);
}

void TaggedOutStream::flushMessage()
{
  checkUsable();
  int len = plainLen();
  if (len == 0)
    return;
  // The length goes in before sealing, since a subclass may authenticate it; 300 is stored as 1,
  // 44.
  buf[0] = static_cast<uint8_t>(len >> 8);
  buf[1] = static_cast<uint8_t>(len);
  if (sealMessage())
    out->writeBytes(buf, 2 + len + tagLen);
  // Unsigned addition lets the count wrap without signed overflow.
  totalWritten = static_cast<int>(static_cast<uint32_t>(totalWritten) + static_cast<uint32_t>(len));
  ptr = buf + 2;
}

int TaggedOutStream::length()
{
  return static_cast<int>(static_cast<uint32_t>(totalWritten) + static_cast<uint32_t>(plainLen()));
}

void TaggedOutStream::flush()
{
  flushMessage();
  out->flush();
}

rdr::OutStream* TaggedOutStream::bottom()
{
  return out->bottom();
}

int TaggedOutStream::writableBytes()
{
  int n = out->writableBytes();
  int per = maxItemSize + tagLen + 2;
  // Each message costs tagLen + 2 extra bytes: with 6600, a 16-byte tag and n = 7000, one whole
  // message takes 6618 and the other 382 leave 364 for plaintext, 6964 in all.
  int whole = n / per;
  int rest = n - whole * per - (tagLen + 2);
  return whole * maxItemSize + (rest > 0 ? rest : 0);
}

bool TaggedOutStream::shutdownWrite()
{
  return out->shutdownWrite();
}

int TaggedOutStream::overrun(int itemSize, int nItems)
{
  checkUsable();
  if (itemSize > maxItemSize)
    throw plat::Exception("TaggedOutStream overrun: max itemSize exceeded");
  flushMessage();
  int room = static_cast<int>(end - ptr);
  // The flush emptied the window, so at least one item fits; the 64-bit product cannot overflow.
  if (static_cast<int64_t>(itemSize) * nItems > room)
    nItems = room / itemSize;
  return nItems;
}

void TaggedOutStream::serializeOut(rdr::OutStream* os)
{
  os->writeU32(static_cast<uint32_t>(maxItemSize));
  os->writeU32(static_cast<uint32_t>(totalWritten));
  os->writeU32(static_cast<uint32_t>(plainLen()));
  os->writeBytes(buf + 2, plainLen());
}

void TaggedOutStream::readState(rdr::InStream* is, PendingState& st)
{
  uint32_t maxItem = is->readU32();
  if (maxItem == 0 || maxItem > static_cast<uint32_t>(maxMaxItemSize))
    throw plat::Exception("TaggedOutStream: invalid state: maxItemSize");
  st.maxItemSize = static_cast<int>(maxItem);
  st.totalWritten = static_cast<int>(is->readU32());
  uint32_t pending = is->readU32();
  if ((pending & 0x80000000u) || pending > maxItem)
    throw plat::Exception("TaggedOutStream: plainLen exceeds bufSize");
  st.plainLen = static_cast<int>(pending);
  st.buf = new uint8_t[2 + st.maxItemSize + tagLen];
  detail::readRaw(is, st.buf + 2, st.plainLen);
}

void TaggedOutStream::adoptState(PendingState& st)
{
  // Must come before maxItemSize changes, as the size to wipe is computed from the old value.
  freeBuffer();
  maxItemSize = st.maxItemSize;
  totalWritten = st.totalWritten;
  buf = st.buf;
  st.buf = nullptr;
  ptr = buf + 2 + st.plainLen;
  end = buf + 2 + maxItemSize;
  delete[] error;
  error = nullptr;
}

void TaggedOutStream::readStates(rdr::InStream* is, const std::function<void()>& readOwn,
                                 const std::function<void()>& adoptOwn)
{
  PendingState pending;
  try {
    readState(is, pending);
    readOwn();
  } catch (...) {
    // An empty window sends every later write to overrun, which refuses it.
    if (!error)
      error = plat::strDup("TaggedOutStream: stream state was refused");
    ptr = end = buf + 2;
    throw;
  }
  adoptOwn();
  adoptState(pending);
}

void TaggedOutStream::serializeIn(rdr::InStream* is)
{
  readStates(is, [] {}, [] {});
}

}  // namespace crypto
