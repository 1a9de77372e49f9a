#include "libs/svr/SecIpcSConn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib1/io/Io.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FramedInStream.h"
#include "lib1/rdr/FramedOutStream.h"
#include "libs/rfb/ConnClose.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SProto.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/U16List.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/svr/LineLimit.h"
#include "libs/svr/SecIpcMessages.h"
#include "libs/svr/SecIpcPhases.h"
#include "libs/svr/unix/PamFailDelay.h"

namespace svr {

namespace {

plat::LogWriter vlog("SecIpcSConn");

// The outcome message carries the user name as an 8-bit length string.
const size_t maxUserName = 255;

const char* const recordTooLarge = "Connection record too large";

// Errors that a remote client or the X server can cause at will: a few
// lines, then a line every few seconds, after one with the count of those
// not written.
LineLimit errorLines(10, 5 * 1000);

void limitedError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void limitedError(const char* format, ...)
{
  long heldBack = 0;
  if (!errorLines.allow(&heldBack))
    return;
  if (heldBack > 0)
    vlog.error("%ld more errors of security phases were not logged", heldBack);
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  vlog.error("%s", line);
}

}  // namespace

SecIpcSConn::SecIpcSConn(io::MsgIpc* channel, rdr::FramedInStream* in,
                         rfbsec::SSecTypeFactoryMgr* secTypes, rfbsec::SCipherFactoryMgr* ciphers,
                         rfbsec::SAuthFactoryMgr* auths, SecIpcPhases* registry)
  : rfb::SConnection(this), io::MsgIpc::Reader(channel), secTypeMgr(secTypes),
    cipherMgr(ciphers), authMgr(auths), clientIn(nullptr, -1, secIpcInBufferBytes),
    phases(registry), started(plat::timeMonotonic()),
    keyed(false), recordBytes(0), hold(this), owedAnswers(0), holding(false)
{
  replyName.adopt(in->readString8());
  // A name that has a reader already belongs to another phase or to a
  // service of the coprocess, which must keep it.
  if (channel->hasReader(replyName.get()))
    throw plat::Exception("SecIpc: reply name in use");
  // Registered before anything else is read, so that the reader base takes
  // the name away again when the rest of the request is malformed.
  channel->registerReader(replyName.get(), this);

  bool recordFits = readRecord(in);
  if (recordFits) {
    secTypeMgr->offers.read(*in);
    secTypeMgr->skipAuthOffers.read(*in);
    cipherMgr->offers.read(*in);
    authMgr->offers.read(*in);
    authMgr->skipAuthOffers.read(*in);
    // Any list can be offered: the registries skip the ids that have no
    // factory and offer repeats once, and every factory here has an id
    // that a U8 holds.
    authMgr->preAuthenticated = false;
    authMgr->skipAuthPreAuthenticated = false;
  }

  state = RFBSTATE_SECURITY;
  clientIn.setMaxSize(secIpcMaxPending);
  clientOut.setMaxSize(secIpcMaxPending);
  is = &clientIn;
  inStreamChanged();
  os = &clientOut;
  outStreamChanged();

  // A version in the record that no handler serves is the X server's
  // fault, and ends the request.
  chooseProto();
  if (!recordFits) {
    // The X server's fault, but only this phase pays: it is told as a
    // newcomer without room is, and the coprocess goes on.
    limitedError("SecIpc: connection record holds more than %d bytes: refusing the phase",
                 secIpcMaxRecordBytes);
    closeFor(recordTooLarge);
    return;
  }
  // Last: a request that fails on the way has closed no one.
  if (phases && !phases->makeRoom(this)) {
    // Told in the form of a phase that has not begun, which carries a
    // reason for the client.
    closeFor(SecIpcPhases::crowded);
    return;
  }
  try {
    proto->start();
  } catch (plat::Exception& e) {
    // What the client's version leaves to offer is the client's business:
    // it is told, and the X server hears of the close with the first
    // answer.
    closeOnError(e);
  }
}

SecIpcSConn::~SecIpcSConn()
{
  hold.timer.stop();
  if (phases)
    phases->remove(this);
}

const std::set<plat::String>& SecIpcSConn::connectionFlags()
{
  return connFlags;
}

bool SecIpcSConn::queryConnection(rfb::SConnection*)
{
  return false;
}

rfb::SSecTypeFactoryMgr* SecIpcSConn::getSSecTypeFactoryMgr(rfb::SConnection*)
{
  return secTypeMgr;
}

rfb::SCipherFactoryMgr* SecIpcSConn::getSCipherFactoryMgr(rfb::SConnection*)
{
  return cipherMgr;
}

rfb::SAuthFactoryMgr* SecIpcSConn::getSAuthFactoryMgr(rfb::SConnection*)
{
  return authMgr;
}

bool SecIpcSConn::rekeyAfterAuth(rfb::SConnection*)
{
  return true;
}

void SecIpcSConn::closeOnError(const plat::Exception& e)
{
  if (const auto* cc = dynamic_cast<const rfb::ConnClose*>(&e)) {
    close(*cc);
    return;
  }
  limitedError("Exception during authentication: %s", e.text);
  close(rfb::ConnClose::fromException(e));
}

void SecIpcSConn::closeFor(const char* reason)
{
  close(rfb::ConnClose(reason, "ConnFailed", 13));
}

void SecIpcSConn::shed()
{
  // The security objects own the cipher streams, which read from and write
  // to these two.
  is = &clientIn;
  os = &clientOut;
  delete proto;
  proto = nullptr;
  delete session;
  session = nullptr;
  // Consumed, the client's bytes leave only the stream's first buffer.
  static_cast<rdr::InStream&>(clientIn).skip(pendingBytes());
  clientIn.checkpoint();
  clientIn.freeSpares();
  // As a close that waits for the next message keeps it, or nothing.
  int forClient = clientOut.length();
  if (forClient > secIpcMaxKeptForClient)
    clientOut.clear();
  if (clientOut.length() == 0)
    delete[] clientOut.release();
  else
    clientOut.shrink(forClient);
  name = nullptr;
  std::vector<int32_t>().swap(peerEncs);
  peerExts.clear();
  connFlags.clear();
  recordBytes = 0;
}

bool SecIpcSConn::readRecord(rdr::FramedInStream* in)
{
  try {
    recordBytes = rfb::Connection::unserialize(*in, secIpcMaxRecordBytes);
    int count = in->readU8();
    char flag[256];
    for (int i = 0; i < count; i++) {
      in->readString8Into(flag);
      long bytes = textEntryBytes(std::strlen(flag));
      if (bytes > secIpcMaxRecordBytes - recordBytes)
        return false;
      if (connFlags.insert(plat::String(flag)).second)
        recordBytes += bytes;
    }
  } catch (rfb::RecordTooLarge&) {
    return false;
  }
  return true;
}

void SecIpcSConn::trim()
{
  clientIn.freeSpares();
  clientOut.shrink(secIpcOutKeptBytes);
}

bool SecIpcSConn::takeClientBytes(rdr::FramedInStream* in)
{
  try {
    // The message is complete once its frames are: waiting for the rest of
    // it never waits for the client.
    while (!in->atEnd()) {
      clientIn.flush();
      if (in->getPtr() == in->getEnd())
        in->check(true, 1);
      int room = clientIn.writableBytes();
      if (room == 0)
        return false;
      int n = std::min<int>(room, static_cast<int>(in->getEnd() - in->getPtr()));
      clientIn.writeBytes(in->getPtr(), n);
      in->setPtr(in->getPtr() + n);
      in->checkpoint();
    }
  } catch (rdr::EndOfMsg&) {
  } catch (rdr::EndOfStream&) {
  }
  clientIn.flush();
  return true;
}

void SecIpcSConn::runSecurity()
{
  try {
    while (state == RFBSTATE_SECURITY)
      if (!processMsg())
        break;
  } catch (plat::Exception& e) {
    closeOnError(e);
  }
}

void SecIpcSConn::checkHandOver()
{
  if (state != RFBSTATE_QUERYING)
    return;
  // The X server continues from the handed-over state: bytes that the
  // client sent past the end of the phase would be lost with this
  // connection, and the client left waiting for answers to them.
  if (clientIn.length() != clientIn.pos()) {
    closeOnError(rfb::ProtocolError("data from the client after its security phase"));
    return;
  }
  // A name cut to fit the outcome could name another account.
  const char* name = session ? session->name : nullptr;
  if (name && std::strlen(name) > maxUserName)
    close(rfb::ConnClose("User name longer than 255 bytes", "ConnFailed", 13));
}

void SecIpcSConn::sendAnswer(io::MsgIpc* channel, const char* name, bool finished,
                             const uint8_t* forClient, size_t length)
{
  rdr::FramedOutStream* out = channel->startMessage(name);
  out->writeU8(finished ? 1 : 0);
  if (length > 0)
    out->writeBytes(forClient, static_cast<int>(length));
  out->endMsg(true);
}

void SecIpcSConn::sendClosed(io::MsgIpc* channel, const char* name, const char* reason,
                             const char* type, int flags)
{
  rdr::FramedOutStream* out = channel->startMessage(name);
  out->writeU8(secIpcClosed);
  out->writeString8(reason);
  out->writeString8(type);
  out->writeU8(static_cast<uint8_t>(flags & 0xff));
  out->endMsg(true);
}

void SecIpcSConn::sendOutcome()
{
  rdr::MemOutStream handOver;
  if (state == RFBSTATE_QUERYING) {
    try {
      proto->serialize(handOver);
    } catch (plat::Exception& e) {
      // The answer has gone already; the client learns of the failure when
      // the X server closes its connection.
      closeOnError(e);
    }
  }
  if (state != RFBSTATE_QUERYING) {
    sendClosed(ipc, replyName.get(), closeInfo.reason ? closeInfo.reason : closeInfo.text,
               closeInfo.type, closeInfo.flags);
    return;
  }
  rdr::FramedOutStream* out = ipc->startMessage(replyName.get());
  out->writeU8(secIpcAccepted);
  out->writeString8(session && session->name ? session->name : "");
  out->writeBytes(handOver.data(), handOver.length());
  out->endMsg(true);
}

bool SecIpcSConn::answer()
{
  sendAnswer(ipc, replyName.get(), state != RFBSTATE_SECURITY, clientOut.data(),
             static_cast<size_t>(clientOut.length()));
  clientOut.clear();
  if (state == RFBSTATE_SECURITY) {
    trim();
    return true;
  }
  sendOutcome();
  delete this;
  return false;
}

bool SecIpcSConn::keysConfirmed()
{
  // RFB 5 checks the peer's digest under the new keys before it offers the
  // methods.
  if (auto* v5 = dynamic_cast<rfb::SProtoV5*>(proto))
    return v5->secState >= rfb::SProtoV5::AuthSelect;
  // An RFB 3 or 4 type with keys moves the connection onto its cipher
  // streams once it has checked the peer's key-confirmation hash.
  return is != &clientIn;
}

bool SecIpcSConn::step()
{
  // Only where a timer can hold the answer back does PAM leave its failure
  // delay to this connection; elsewhere it sleeps as it always does.
  std::unique_ptr<PamFailDelay> delay(phases && SecIpcPhases::timed() ? new PamFailDelay
                                                                      : nullptr);
  runSecurity();
  if (!keyed && state == RFBSTATE_SECURITY)
    keyed = keysConfirmed();
  // What the step left, its bytes for the client included, must fit as
  // what the client sent had to.
  if (phases && state == RFBSTATE_SECURITY && !phases->fits(this)) {
    clientOut.clear();
    closeFor(SecIpcPhases::crowded);
  }
  checkHandOver();
  if (state != RFBSTATE_SECURITY && state != RFBSTATE_QUERYING && state != RFBSTATE_CLOSING)
    plat::failAssertion(plat::AssertionFail(
        "state() == RFBSTATE_SECURITY || state() == RFBSTATE_QUERYING || "
        "state() == RFBSTATE_CLOSING",
        "libs/svr/SecIpcSConn", 72));
  unsigned long delayUs = delay ? delay->delayUs() : 0;
  delay.reset();
  if (delayUs == 0)
    return answer();
  // A refused login waits out its delay alone: the coprocess serves the
  // other phases and the check messages meanwhile.
  int ms = static_cast<int>(std::min<unsigned long>((delayUs + 999) / 1000, 3600 * 1000));
  vlog.debug("Holding the answer back for %d ms", ms);
  holding = true;
  phases->hold(this);
  if (state == RFBSTATE_CLOSING)
    shed();
  hold.timer.start(ms);
  return true;
}

bool SecIpcSConn::HoldBack::timeout(plat::Timer*)
{
  conn->release();
  return false;
}

void SecIpcSConn::release()
{
  holding = false;
  if (!answer())
    return;
  // The phase goes on (a method that lets the client try again), unless it
  // has run out of time: then the first message that came meanwhile is
  // answered with its close, or the next one when none came.
  if (const char* reason = phases ? phases->resume(this) : nullptr) {
    if (owedAnswers == 0) {
      phases->retire(this, reason);
      return;
    }
    closeFor(reason);
    answer();
    return;
  }
  // What came meanwhile is run now, one answer for each message.
  while (owedAnswers > 0 && !holding) {
    owedAnswers--;
    if (!step())
      return;
  }
}

bool SecIpcSConn::readMsg(const char*, rdr::FramedInStream* in, io::MsgIpc*)
{
  if (in->readU8() != 0) {
    vlog.info("Aborting");
    delete this;
    return true;
  }
  if (holding && state != RFBSTATE_SECURITY) {
    // The phase has ended; its answer and outcome are on their way, and
    // the X server's messages that crossed them are as those that come
    // after them: no one reads them.
    return true;
  }
  if (!takeClientBytes(in))
    closeOnError(rfb::ProtocolError(1, "more than %d bytes from the client pending",
                                    secIpcMaxPending));
  else if (phases && !phases->fits(this))
    closeFor(SecIpcPhases::crowded);
  if (holding) {
    if (state != RFBSTATE_SECURITY)
      shed();
    owedAnswers++;
    return true;
  }
  step();
  return true;
}

}  // namespace svr
