/*
 * Takes a client through the security handshake of RFB 3 and 4. After start has sent the offer,
 * secSm goes from processSecTypeChoice to processSecTypeMsg, which feeds the chosen type until it
 * finishes and then checks the session; for 3.3 the choice step is left out. The connection is
 * told next, and securityComplete creates the subclass's writer and sends the result that the
 * version expects. The type object is owned here, and getSecurity, heldBytes and serialize all
 * work on it.
 */
#include "libs/rfb/SProtoPreV5.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/SConnCallback.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSecType.h"
#include "libs/rfb/SSecTypeFactoryMgr.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/SecTypes.h"

namespace rfb {

namespace {

plat::LogWriter vlog("SProtoPreV5");
rfbMessages registrar;

// The assertion texts name the conditions as the offer states them.
void require(bool cond, const char* text, int line)
{
  if (!cond)
    plat::failAssertion(plat::AssertionFail(text, "libs/rfb/SProtoPreV5", line));
}


ConnClose connFailed(const char* key)
{
  return ConnClose(loc::translate(key, __FILE__, __LINE__, false), "ConnFailed", 13);
}

}  // namespace

SProtoPreV5::SProtoPreV5(SConnection* conn_)
  : SProto(conn_), secType(nullptr), secSm(&SProtoPreV5::processSecTypeChoice),
    stf(conn_->scb()->getSSecTypeFactoryMgr(conn_)), secState(SecNothingSent)
{
  require(stf, "stf", __LINE__);
}

SProtoPreV5::~SProtoPreV5()
{
  delete secType;
}

bool SProtoPreV5::is33() const
{
  return conn->majorVersion == 3 && conn->minorVersion == 3;
}

// True for 3.3 and 3.7, false for 3.8, 4.0 and 4.1.
bool SProtoPreV5::upTo37() const
{
  return conn->majorVersion < 3 || (conn->majorVersion == 3 && conn->minorVersion <= 7);
}

// Setting the object already held keeps it alive; a different one, or null, deletes the old object
// first.
void SProtoPreV5::setSecType(SSecType* type)
{
  if (type != secType)
    delete secType;
  secType = type;
}

void SProtoPreV5::start()
{
  if (conn->versionAdjusted)
    vlog.info("Client asked for invalid protocol version %d.%d, assuming compatibility with %d.%d",
              conn->peerMajor, conn->peerMinor, conn->majorVersion, conn->minorVersion);
  offeredTypes.clear();
  stf->listSecTypes(offeredTypes, conn->connectionFlags());
  sconn()->addExtensionSecTypes(offeredTypes);
  rdr::OutStream* os = conn->os;

  // A 3.3 client is told one type as a U32 and sends no choice, so only types 1 and 2 can be used,
  // with 1 preferred. An offer of 2 and 16 gives 2; an offer of 16 alone fails.
  if (is33()) {
    int type;
    if (offeredTypes.contains(1))
      type = 1;
    else if (offeredTypes.contains(2))
      type = 2;
    else
      throw connFailed("rfb_sprotoprev5_no_3_3_sec_type");
    os->writeU32(type);
    // Type 1 sends nothing more, so the choice goes out now; any other
    // type's first output follows it.
    if (type == 1)
      os->flush();
    setSecType(stf->create(type, sconn()));
    secSm.setState(&SProtoPreV5::processSecTypeMsg);
    return;
  }

  // Thrown while secState is still SecNothingSent, because sendFailure writes nothing once a list
  // has gone out.
  if (offeredTypes.empty())
    throw connFailed("rfb_sprotoprev5_no_sec_types");
  secState = SecListSent;
  // The count travels in one byte: 256 types would go out as 0, which reads as an empty list.
  require(offeredTypes.size() < 256, "secTypes.size() < 256", __LINE__);
  os->writeU8(static_cast<uint8_t>(offeredTypes.size()));
  for (int type : offeredTypes) {
    // Each type is one byte too; 300 would go out as 44.
    require(type >= 0 && type <= 255, "*i >= 0 && *i <= 255", __LINE__);
    os->writeU8(static_cast<uint8_t>(type));
  }
  os->flush();
}

bool SProtoPreV5::processSecurityMsg()
{
  return secSm.step(this, conn->is);
}

bool SProtoPreV5::processSecTypeChoice()
{
  if (!available(conn->is))
    return false;
  vlog.debug("processing security type message");
  int type = conn->is->readU8();
  // The check needs the offer, so the list is cleared only after it. A type the client makes up
  // never reaches the factory.
  if (!offeredTypes.contains(type))
    throw ProtocolError(1, "Requested security type %d not offered", type);
  offeredTypes.clear();
  vlog.info("Client requests security type %s(%d)", secTypeName(type), type);
  setSecType(stf->create(type, sconn()));
  secSm.setState(&SProtoPreV5::processSecTypeMsg);
  return true;
}

bool SProtoPreV5::processSecTypeMsg()
{
  vlog.debug("processing security message");
  if (!secType->processMsg())
    return false;
  SSession* session = sconn()->session;
  // A finished type is not enough: a missing session counts as refused access.
  if (!session || !session->accessAllowed())
    throw AuthFailure(loc::translate("rfb_error_access_denied", __FILE__, __LINE__, false));
  // The handshake's state is cleared before the connection hears that security is complete.
  secSm.setState(nullptr);
  sconn()->securityCompleted();
  return true;
}

bool SProtoPreV5::processQueryingMsg()
{
  rdr::InStream* is = conn->is;
  if (!available(is))
    return false;
  if (upTo37()) {
    // An RFB 3.3 or 3.7 client may already send its ClientInit byte; it
    // stays unread for the state after querying.
    is->readU8();
    // One early byte is tolerated, and false means there is nothing to do yet. A second byte falls
    // through to the error, as any byte does for 3.8 and 4.x.
    if (is->getPtr() == is->getEnd() && !is->check(false, 1))
      return false;
  }
  throw ProtocolError("Bogus data from client while querying");
}

void SProtoPreV5::securityComplete()
{
  // The writer is created first because the path for type 1 returns early.
  startWriter();
  rdr::OutStream* os = conn->os;
  if (upTo37()) {
    conn->suspendMsgs(false);
    // Up to 3.7, type 1 has no SecurityResult; from 3.8 on the zero result is sent for every type.
    if (secType && secType->getType() == 1)
      return;
  }
  os->writeU32(0);
  os->flush();
}

void SProtoPreV5::sendFailure(const ConnClose& e)
{
  if (!(e.flags & ConnClose::TELL_PEER) || (e.flags & ConnClose::PEER_BIT_2) ||
      secState == SecListSent)
    return;
  int state = sconn()->state;
  if (state != SConnection::RFBSTATE_SECURITY && state != SConnection::RFBSTATE_QUERYING)
    return;
  rdr::OutStream* os = conn->os;
  if (secState == SecDone)
    os->writeU32(1);
  else if (is33())
    os->writeU32(0);
  else
    os->writeU8(0);
  if (secState != SecNothingSent && upTo37()) {
    os->flush();
    return;
  }
  // The client sees the close's own words only if REASON_FOR_PEER is set, with reason preferred to
  // text; otherwise it gets the general message.
  const char* reason;
  if (e.flags & ConnClose::REASON_FOR_PEER)
    reason = e.reason ? e.reason : e.text;
  else
    reason = loc::translate("rfb_error_auth_error", __FILE__, __LINE__, false);
  conn->writeWireString32(*os, reason);
  os->flush();
}

void SProtoPreV5::sendFailure33(const char* reason, rdr::OutStream& out)
{
  // The length 12 leaves out the string's terminator. The zero stands where a 3.3 server would
  // send its chosen type, and the reason follows it.
  out.writeBytes("RFB 003.003\n", 12);
  out.writeU32(0);
  out.writeString(reason, 0);
  out.flush();
}

SSecurity* SProtoPreV5::getSecurity()
{
  return secType;
}

long SProtoPreV5::heldBytes() const
{
  return secType ? secType->heldBytes() : 0;
}

void SProtoPreV5::serialize(rdr::OutStream& out)
{
  require(secState == SecDone, "secState == SecDone", __LINE__);
  // unserialize reads the same order: a presence byte, the type as U32, then the type's own state.
  out.writeU8(secType ? 1 : 0);
  if (!secType)
    return;
  out.writeU32(secType->getType());
  secType->serialize(out);
}

void SProtoPreV5::unserialize(rdr::InStream& in)
{
  secState = SecDone;
  if (in.readU8() == 0)
    return;
  secSm.setState(nullptr);
  int type = static_cast<int>(in.readU32());
  setSecType(stf->create(type, sconn()));
  if (!secType)
    throw plat::Exception("SSecType could not be unserialized");
  secType->unserialize(in);
  vlog.info("Using security type %s(%d)", secType->getName(), type);
  // In these states security was completed before the handover, so securityComplete will not run
  // here to create the writer.
  int state = sconn()->state;
  if (state == SConnection::RFBSTATE_CLIENT_INIT || state == SConnection::RFBSTATE_INIT_EXTS ||
      state == SConnection::RFBSTATE_RUNNING)
    startWriter();
}

}  // namespace rfb
