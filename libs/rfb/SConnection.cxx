/*
 * Drives the server's end of one connection through its stages. After start has sent the version,
 * each processMsg call runs one step chosen by state. The client's version reply selects the
 * SProto handler, which reads what follows. securityCompleted, authSuccess, clientInit and
 * initDone then move the state on in that order, with pauses where the owner or the extensions
 * must answer first. Decoded requests pass through here to the owner's callback, after the fields
 * that depend on them have been updated.
 */
#include "libs/rfb/SConnection.h"

#include "lib1/plat/EnumParameter.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "lib2/rfb/Point.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/ConnExtension.h"
#include "libs/rfb/Encoder.h"
#include "libs/rfb/Encodings.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/SProtoPreV5.h"
#include "libs/rfb/SProtoV3.h"
#include "libs/rfb/SProtoV4.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfb/SSession.h"

namespace rfb {

namespace {

plat::LogWriter vlog("SConnection");

const char* const versionNames[] = {"", "3.3", "3.7", "3.8", "4.0", "4.1", "5.0", nullptr};

// Registered at start-up, so that parameter files can set it before any
// connection exists.
plat::EnumParameter& protocolVersionRegistered = SConnection::protocolVersion();

// Restores the flag on every way out of message processing.
class InProcessMsg {
public:
  explicit InProcessMsg(bool& flag_) : flag(flag_), saved(flag_) { flag = true; }
  ~InProcessMsg() { flag = saved; }

private:
  bool& flag;
  // Keeping the old value lets a nested call leave the flag set for the outer one.
  bool saved;
};

}  // namespace

plat::EnumParameter& SConnection::protocolVersion()
{
  static plat::EnumParameter param("ProtocolVersion", plat::DescKey("rfb_param_protocolversion"),
                                   "", versionNames);
  return param;
}

SConnection::SConnection(SConnCallback* cb_)
  : Connection(cb_), proto(nullptr), session(nullptr), state(0), preferredEncoding(0),
    preferredLosslessEncoding(0), alphaCursorEncoding(0), colourMapReady(false)
{
  char* text = protocolVersion().getActiveText();
  try {
    // The text belongs to this constructor, so it must also be freed when parsing throws.
    parseVersion(text);
  } catch (...) {
    delete[] text;
    throw;
  }
  delete[] text;
}

SConnection::~SConnection()
{
  // Set first, so that a close call made while the extensions are being removed returns at once.
  state = RFBSTATE_CLOSING;
  removeAllExtensions();
  delete session;
  delete proto;
}

SConnCallback* SConnection::scb() const
{
  return static_cast<SConnCallback*>(cb);
}

void SConnection::start()
{
  SProtoV5::adjustServerVersion(*this);
  writeVersion(*os, true);
  state = RFBSTATE_VERSION;
}

bool SConnection::processMsg()
{
  InProcessMsg guard(inProcessMsg);
  try {
    switch (state) {
    case RFBSTATE_VERSION: return processVersion();
    case RFBSTATE_SECURITY: return proto->processSecurityMsg();
    case RFBSTATE_QUERYING: return proto->processQueryingMsg();
    case RFBSTATE_CLIENT_INIT: return proto->processInitMsg();
    case RFBSTATE_INIT_EXTS: return proto->processInitExtsMsg();
    case RFBSTATE_RUNNING: return proto->processNormalMsg();
    case RFBSTATE_CLOSING: return false;
    default:
      PLAT_ASSERT_MSG_AT(0, "libs/rfb/SConnection", 63, "SConnection::processMsg: invalid state");
      return false;
    }
  } catch (rdr::BlockException&) {
    return false;
  }
}

bool SConnection::processVersion()
{
  vlog.debug("reading protocol version");
  if (!readVersion(*is))
    throw ProtocolError("reading version failed: not an RFB client?");
  // The client may choose an older major version but not a newer one: if 4 was sent, a reply of 5
  // is refused.
  if (peerMajor > sentMajor)
    throw ProtocolError(1, "bad major version %d requested", peerMajor);
  // Later rewinds must not go back into the version text, which is now dealt with.
  is->checkpoint();
  chooseProto();
  state = RFBSTATE_SECURITY;
  versionNegotiated();
  proto->start();
  return true;
}

void SConnection::chooseProto()
{
  vlog.info("Client needs protocol version %d.%d", majorVersion, minorVersion);
  PLAT_ASSERT_AT(cb, "libs/rfb/SConnection", 220);
  SProto* p = nullptr;
  switch (majorVersion) {
  case 3: p = new SProtoV3(this); break;
  case 4: p = new SProtoV4(this); break;
  case 5: p = new SProtoV5(this); break;
  default: break;
  }
  // The new handler is complete before the old one goes, so a constructor that throws leaves the
  // old one in place. An unknown major version leaves proto null and then throws.
  delete proto;
  proto = p;
  if (!proto)
    throw ProtocolError(1, "bad protocol version %d.%d", majorVersion, minorVersion);
}

void SConnection::securityCompleted()
{
  vlog.debug("Security completed - querying");
  state = RFBSTATE_QUERYING;
  queryConnection();
}

void SConnection::queryConnection()
{
  // Without a callback the client is accepted. If the callback answers false, the state stays at
  // querying until authSuccess is called from outside.
  if (!cb || scb()->queryConnection(this))
    authSuccess();
}

void SConnection::authSuccess()
{
  // Makes a second call harmless, for example when the callback calls authSuccess itself and then
  // also returns true.
  if (state != RFBSTATE_QUERYING)
    return;
  state = RFBSTATE_CLIENT_INIT;
  vlog.info("Authentication successful");
  proto->securityComplete();
  if (cb)
    cb->authSuccess(this);
  startExtensions();
}

void SConnection::clientInit(bool shared)
{
  if (cb)
    scb()->clientInit(this, shared);
  // The callback may have closed the connection, and going on would overwrite the closing state.
  if (state == RFBSTATE_CLOSING)
    return;
  extensionsClientInit();
  state = RFBSTATE_INIT_EXTS;
  // extensionsNegotiated does nothing before the state set above, so a negotiation that had
  // already ended is picked up here. Otherwise that method finishes the initialisation later.
  if (extState == 2)
    initDone();
}

void SConnection::extensionsNegotiated()
{
  if (state == RFBSTATE_INIT_EXTS)
    initDone();
}

void SConnection::initDone()
{
  state = RFBSTATE_RUNNING;
  proto->getWriter()->writeServerInit();
  vlog.debug("Initialisation done");
}

void SConnection::setPixelFormat(const PixelFormat& format)
{
  checkPixelFormat(format);
  // A client that sets its own format before asking for an update gets no firstUpdateRequest
  // notice.
  colourMapReady = true;
  if (cb)
    scb()->setPixelFormat(this, format);
}

void SConnection::setEncodings(int count, const int32_t* encodings)
{
  bool hadCursor = supportsCursor;
  // A negative count is treated as an empty list, which clears all earlier choices.
  if (count < 0)
    count = 0;
  peerEncs.assign(encodings, encodings + count);
  alphaCursorEncoding = preferredEncoding = preferredLosslessEncoding = 0;
  supportsCopyRect = supportsCursor = supportsDesktopSize = false;
  bool sawTrle = false;
  bool v4 = majorVersion >= 4;
  // Backwards, so that the client's earliest entry wins.
  for (int i = count - 1; i >= 0; i--) {
    int32_t e = encodings[i];
    if (e == 1) {
      supportsCopyRect = true;
    } else if (e == -239 || e == -314 || (e == -311 && v4)) {
      supportsCursor = true;
      // -314 wins over -311 in whichever order they come. -239 gives cursor support without an
      // alpha encoding, and -311 counts as a cursor just from major version 4.
      if (e == -314)
        alphaCursorEncoding = -314;
      else if (e == -311 && alphaCursorEncoding == 0)
        alphaCursorEncoding = -311;
    } else if (e == -223) {
      supportsDesktopSize = true;
    } else if (Encoder::supported(e)) {
      preferredEncoding = e;
      if (isStandardLosslessEncoding(e))
        preferredLosslessEncoding = e;
      if (e == 15)
        sawTrle = true;
    }
  }
  // Hextile gives way to TRLE wherever TRLE stands in the list. For 5, 16, 15, all supported, the
  // loop ends with 5 and this makes it 15, while preferredLosslessEncoding stays 5.
  if (preferredEncoding == 5 && sawTrle)
    preferredEncoding = 15;
  // Reported on a change in either direction, once all the fields hold their new values.
  if (supportsCursor != hadCursor && cb)
    scb()->cursorSupportChanged(this);
  if (cb)
    scb()->setEncodings(this, count, encodings);
}

void SConnection::framebufferUpdateRequest(const Rect& r, bool incremental, bool secondFlag)
{
  // A request with secondFlag set does not use up the notice, so the next one without it can still
  // trigger it. A true-colour format uses it up silently.
  if (!colourMapReady && !secondFlag) {
    colourMapReady = true;
    if (!pf.trueColour && cb)
      scb()->firstUpdateRequest(this);
  }
  if (cb)
    scb()->framebufferUpdateRequest(this, r, incremental, secondFlag);
}

void SConnection::keyEvent(unsigned key, bool down)
{
  if (cb)
    scb()->keyEvent(this, key, down);
}

void SConnection::pointerEvent(const Point& pos, int buttonMask, bool flag)
{
  if (cb)
    scb()->pointerEvent(this, pos, buttonMask, flag);
}

SSecurity* SConnection::getSecurity()
{
  return proto ? proto->getSecurity() : nullptr;
}

SProto* SConnection::swapProto(SProto* p)
{
  // Ownership moves both ways: this object will delete p, and the caller must take care of the
  // handler returned.
  SProto* old = proto;
  proto = p;
  return old;
}

void SConnection::addExtensionSecTypes(std::vector<int>& types)
{
  for (const ConnExtensionEntry& entry : extensions) {
    // Type 0 stands for an extension that adds no security type.
    int type = entry.ext->securityType();
    if (type != 0)
      types.push_back(type);
  }
}

void SConnection::close(const ConnClose& cc)
{
  // The first close wins; later ones neither replace its record nor send anything.
  if (state == RFBSTATE_CLOSING)
    return;
  recordClose(cc);
  if (cc.flags & ConnClose::TELL_PEER) {
    try {
      // State 0 means that start has not yet run, so no version is agreed and the reason goes out
      // in the 3.3 form. Once start has run, a handler is needed, and without one nothing is sent.
      if (state == 0 && (cc.flags & ConnClose::REASON_FOR_PEER)) {
        SProtoPreV5::sendFailure33(closeInfo.text, *os);
      } else if (proto) {
        proto->sendFailure(closeInfo);
      }
    } catch (plat::Exception&) {
      // The connection closes whether or not the client heard why.
    }
  }
  state = RFBSTATE_CLOSING;
}

MsgWriter* SConnection::readyWriter()
{
  // Until authentication has succeeded, and again after closing, callers get null here even though
  // getWriter may return a writer.
  if (state == RFBSTATE_CLIENT_INIT || state == RFBSTATE_INIT_EXTS || state == RFBSTATE_RUNNING)
    return getWriter();
  return nullptr;
}

MsgWriter* SConnection::getWriter()
{
  return proto ? proto->getWriter() : nullptr;
}

Proto* SConnection::getProto()
{
  return proto;
}

void SConnection::inStreamChanged()
{
  if (proto)
    proto->inStreamChanged();
}

void SConnection::outStreamChanged()
{
  if (proto)
    proto->outStreamChanged();
}

void SConnection::serialize(rdr::OutStream& out)
{
  Connection::serialize(out);
  out.writeU32(state);
  out.writeS32(preferredEncoding);
  out.writeS32(preferredLosslessEncoding);
  // This byte tells unserialize whether a handler's state follows.
  out.writeU8(proto ? 1 : 0);
  if (proto)
    proto->serialize(out);
}

void SConnection::unserialize(rdr::InStream& in)
{
  Connection::unserialize(in);
  state = static_cast<int>(in.readU32());
  preferredEncoding = in.readS32();
  preferredLosslessEncoding = in.readS32();
  // The fields are read in the order serialize wrote them. The handler must be built from the
  // version before it can read its own part.
  if (in.readU8() != 0)
    chooseProto();
  if (proto)
    proto->unserialize(in);
  startKeepAlive();
}

}  // namespace rfb
