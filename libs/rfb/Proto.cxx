/*
 * Reads the shared message bodies and hands each to the connection, then calls setStateFn(nullptr)
 * to end the message. Small messages are read in one go and simply start over after a lack of
 * input. Clipboard texts and extension messages can span many calls, so they record their progress
 * in members and set a checkpoint after each part, which keeps the stream position and that record
 * in step.
 */
#include "libs/rfb/Proto.h"

#include <cstring>

#include "lib1/plat/IntParameter.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/Connection.h"
#include "libs/rfb/ProtocolError.h"

namespace rfb {

namespace {

plat::LogWriter vlog("Proto");

// Registered at start-up, so that parameter files can set it before any
// connection exists.
plat::IntParameter& maxCutTextRegistered = Proto::maxCutTextParam();

}  // namespace

bool Proto::available(rdr::InStream* in)
{
  // The buffer is tested first; the stream is asked for one more byte just when the buffer is
  // empty.
  return in->getPtr() < in->getEnd() || in->check(false, 1);
}

plat::IntParameter& Proto::maxCutTextParam()
{
  static plat::IntParameter param("MaxCutText", "Maximum length of incoming clipboard text",
                                  262144, true, nullptr, 1, 2147483647);
  return param;
}

// The limit is copied here, so a later change of MaxCutText does not by itself reach an existing
// handler.
Proto::Proto(Connection* conn_, rdr::InStream* in_)
  : cutTextReader{nullptr, 0, 0, false}, conn(conn_), in(in_), msgType(-1),
    maxCutText(maxCutTextParam().getInt()), extMsgName(nullptr), extMsgNameRead(false)
{
}

Proto::~Proto()
{
  delete[] extMsgName;
  resetCutText();
}

bool Proto::canSendSync()
{
  return false;
}

void Proto::startCutText(int len)
{
  if (cutTextReader.len != 0)
    throw plat::Exception("ByteReader::init: bad len");
  resetCutText();
  cutTextReader.len = len;
}

void Proto::resetCutText()
{
  if (cutTextReader.owned)
    delete[] cutTextReader.buffer;
  cutTextReader = CutTextReader{nullptr, 0, 0, false};
}

bool Proto::deliverCutText(int len, char* data)
{
  try {
    Connection::Text text = conn->cutTextFromWire(len, data);
    conn->deliverCutText(text.length, text.data);
  } catch (...) {
    // The text counts as consumed even when the receiver throws: the checkpoint prevents a rewind
    // into it, and the reader is idle again before the exception goes on.
    in->checkpoint();
    resetCutText();
    throw;
  }
  in->checkpoint();
  resetCutText();
  setStateFn(nullptr);
  return true;
}

bool Proto::processCutTextMsg()
{
  CutTextReader& r = cutTextReader;
  // Length 0 without a buffer means that no text is in progress. A restart in mid-text finds len
  // set and so does not read the header again.
  if (r.len == 0 && !r.owned) {
    in->skip(3);
    uint32_t len = in->readU32();
    // A set top bit would turn negative in the casts to int below; 0x7fffffff is the largest
    // length that passes.
    if (len & 0x80000000u)
      throw ProtocolError("CutText too long");
    if (static_cast<int>(len) > maxCutText)
      vlog.info("Clipboard text exceeds MaxCutText parameter");
    in->checkpoint();
    if (len == 0)
      return deliverCutText(0, const_cast<char*>(""));
    startCutText(static_cast<int>(len));
  }

  // With a limit of 262144, a text of 300000 bytes is skipped as it arrives and the receiver gets
  // an empty text instead.
  if (r.len > maxCutText) {
    // Counted past and dropped: texts above the limit are never stored.
    while (r.got < r.len) {
      int n = in->skipAvailable(r.len - r.got, false);
      if (n == 0)
        return false;
      r.got += n;
      in->checkpoint();
    }
    r.len = 0;
    return deliverCutText(0, const_cast<char*>(""));
  }

  if (r.got == 0 && !r.owned) {
    if (!available(in))
      return false;
    if (in->getEnd() - in->getPtr() >= r.len) {
      // Already whole in the stream's buffer: delivered in place.
      char* data = reinterpret_cast<char*>(const_cast<uint8_t*>(in->getPtr()));
      // The stream moves past the text before delivery, but the checkpoint waits until the
      // receiver has returned.
      in->setPtr(in->getPtr() + r.len);
      return deliverCutText(r.len, data);
    }
    r.buffer = new unsigned char[r.len];
    r.owned = true;
  }

  while (r.got < r.len) {
    if (!available(in))
      return false;
    int n = static_cast<int>(in->getEnd() - in->getPtr());
    // Capped at what the text still lacks, so that the next message stays in the stream: with 10
    // bytes buffered and 4 lacking, 4 are copied.
    if (n > r.len - r.got)
      n = r.len - r.got;
    memcpy(r.buffer + r.got, in->getPtr(), n);
    in->setPtr(in->getPtr() + n);
    r.got += n;
    in->checkpoint();
  }
  return deliverCutText(r.len, reinterpret_cast<char*>(r.buffer));
}

bool Proto::processExtensionEnableMsg()
{
  plat::String name(conn->readWireString(*in));
  bool enable = in->readU8() != 0;
  conn->peerExtensionEnabled(name.get(), enable);
  setStateFn(nullptr);
  return true;
}

bool Proto::processExtensionMsg()
{
  if (!extMsgNameRead) {
    const char* name = conn->readWireString(*in);
    if (!extMsgName || strcmp(extMsgName, name) != 0) {
      delete[] extMsgName;
      extMsgName = plat::strDup(name);
    }
    // A restart now goes straight to the body, so the connection may be called several times for
    // one message.
    extMsgNameRead = true;
    in->checkpoint();
  }
  if (!conn->processExtensionMsg(extMsgName, *in))
    return false;
  extMsgNameRead = false;
  setStateFn(nullptr);
  return true;
}

bool Proto::processCloseMsg()
{
  plat::String text(conn->readWireString(*in));
  int a = in->readU8();
  // The second bit and the type name may be absent. The bit then repeats the first, so a lone 1
  // sets both peer bits, and the type stays empty.
  int b = a;
  if (!in->atEnd())
    b = in->readU8();
  plat::String type("");
  if (!in->atEnd())
    type = plat::String(conn->readWireString(*in));
  ConnClose close(text.get(), type.get(),
                  ConnClose::FROM_PEER | (a ? ConnClose::PEER_BIT_1 : 0) |
                      (b ? ConnClose::PEER_BIT_2 : 0));
  conn->peerClose(close);
  setStateFn(nullptr);
  return true;
}

bool Proto::processSyncMsg()
{
  unsigned id = in->readU32();
  bool isReply = in->readU8() != 0;
  conn->syncReceived(id, isReply);
  setStateFn(nullptr);
  return true;
}

}  // namespace rfb
