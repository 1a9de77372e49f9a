/*
 * Negotiates single sign-on for RFB 5: readClientPackages keeps the packages both sides support,
 * then processToken feeds the client's tokens to the acceptor of the current package until it
 * yields a session. A package that fails or is given up leads to tryNextPackage, which announces
 * another or, when none is left, ends the attempt. Packages still to try, the current acceptor and
 * a token that is still arriving are held in members, because each processMsg call runs a single
 * step and may stop for lack of input.
 */
#include "libs/sso/SAuthSSO.h"

#include <vector>

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SMsgWriter.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/SSession.h"
#include "libs/sso/AcceptorFactory.h"

namespace sso {

namespace {

plat::LogWriter vlog("SAuthSSO");
rfb::rfbMessages registrar;

const int msgAuthPayload = 24;
const int giveUp = 0xFFFF;

const detail::TryTexts texts = {"Trying", "Retrying", "Principal"};

}  // namespace

SAuthSSO::SAuthSSO(rfb::SConnection* conn, AcceptorFactory* acceptorFactory)
    : rfb::SAuth(4, conn), acceptorFactory(acceptorFactory),
      sm(&SAuthSSO::readClientPackages), tries(acceptorFactory, vlog, texts),
      clientPackagesLeft(-1)
{
}

SAuthSSO::~SAuthSSO() {}

bool SAuthSSO::processMsg()
{
  return sm.step(this, in);
}

long SAuthSSO::heldBytes() const
{
  return detail::heldBytes(tokenReader) + tries.heldBytes();
}

bool SAuthSSO::readClientPackages()
{
  // A name at a time, each behind a checkpoint: a list that arrives in many
  // pieces is read once, not again from its start for every piece.
  if (clientPackagesLeft < 0) {
    int count = in->readU16();
    if (count > detail::maxClientPackages)
      throw rfb::ProtocolError(1, "Bad number of SSO packages %d", count);
    serverPackages = acceptorFactory->getPackages();
    vlog.debug("Client supports %d package(s), server supports %d", count,
               static_cast<int>(serverPackages.size()));
    // Progress is kept in members, since this step can be entered again in mid-list: with 3 names
    // announced and 2 read, it resumes with 1 left and skips this block.
    clientPackagesLeft = count;
    in->checkpoint();
  }
  while (clientPackagesLeft > 0) {
    plat::String name;
    name.adopt(in->readString8());
    vlog.debug("Client package \"%s\"", name.get());
    tries.keepIfSupported(serverPackages, name.get());
    clientPackagesLeft--;
    in->checkpoint();
  }
  serverPackages.clear();
  // Set before tryNextPackage, which may clear the state through finish; the other order would
  // bring processToken back after the end.
  sm.setState(&SAuthSSO::processToken);
  tryNextPackage();
  return true;
}

void SAuthSSO::tryNextPackage()
{
  plat::String name, principal;
  if (!tries.next(name, principal)) {
    vlog.info("Ending SSO attempt, no credentials established");
    getWriter()->startMsg(msgAuthPayload)->writeString8("");
    getWriter()->endMsg(false);
    finish();
    return;
  }
  rdr::OutStream* os = getWriter()->startMsg(msgAuthPayload);
  os->writeString8(name.get());
  os->writeU8(principal.isNull() ? 1 : 0);
  if (!principal.isNull())
    os->writeString8(principal.get());
  getWriter()->endMsg(true);
}

bool SAuthSSO::processToken()
{
  vlog.debug("Process token");
  // Idle means that a length comes next; when a token arrives in pieces, later calls skip this and
  // go on collecting.
  if (tokenReader.idle()) {
    int len = in->readU16();
    if (len == giveUp) {
      vlog.debug("Authentication failed");
      tryNextPackage();
      return true;
    }
    tokenReader.start(in, len);
  }
  const uint8_t* token = tokenReader.collect(in);
  if (!token)
    return false;
  int len = tokenReader.len;
  vlog.debug("Read %d-byte token", len);
  plat::MBuf<unsigned char> reply;
  try {
    rfb::SSession* session = tries.acceptor->process(len, token, reply);
    setResult(session);
    // The reply goes out ahead of the success code, so that the client gets the last token before
    // it is told of the outcome.
    if (reply.length) {
      vlog.debug("Send %d-byte token", reply.length);
      rdr::OutStream* os = getWriter()->startMsg(msgAuthPayload);
      os->writeU16(static_cast<uint16_t>(reply.length));
      os->writeBytes(reply.data, reply.length);
      getWriter()->endMsg(true);
    }
    if (session) {
      vlog.info("Username \"%s\"", session->getName());
      if (!session->accessAllowed())
        throw rfb::AuthFailure(loc::translate("rfb_error_access_denied", __FILE__, __LINE__, false));
      sendU16(0, false);
      finish();
    }
  } catch (plat::Exception& e) {
    bool refused = detail::isAuthFailure(e);
    vlog.info("%s: %s", refused ? "Failed" : "Retrying", detail::errorText(e).get());
    // Not flushed, as tryNextPackage writes its own message right behind it.
    sendU16(giveUp, false);
    // A refused login ends single sign-on; a failure of the package only
    // moves on to the next.
    if (refused)
      tries.dropAll();
    tryNextPackage();
  }
  // Reached after success and failure alike; the reader must be idle before the next length can be
  // read.
  tokenReader.reset();
  return true;
}

void SAuthSSO::sendU16(int value, bool flush)
{
  getWriter()->startMsg(msgAuthPayload)->writeU16(static_cast<uint16_t>(value));
  getWriter()->endMsg(flush);
}

void SAuthSSO::finish()
{
  authDone();
  tries.finish();
  sm.setState(nullptr);
}

}  // namespace sso
