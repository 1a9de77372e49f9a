/*
 * Drives the server side of single sign-on as a chain of small states that name their successor
 * through setState and are run by runState. After the base's key exchange come the version, the
 * package count and the names; then tryNextPackage and the token states loop over the packages
 * held in tries. A session leads to afterAuthentication, while a refused login or an exhausted
 * list leads to the user name and password, whose outcome ends in the same state. The states share
 * clientPackageCount, tokenReader and the acceptor in tries, so their order matters.
 */
#include "libs/sso/SSecTypeSSO.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/AuthFailure.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/RfbMessages.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/CheckCredentials.h"
#include "libs/rfbsec/RfbsecMessages.h"
#include "libs/rfbsec/UserPasswdVerifier.h"
#include "libs/sso/AcceptorFactory.h"

namespace sso {

namespace {

plat::LogWriter vlog("SSecTypeSSO");
rfb::rfbMessages rfbRegistrar;
rfbsec::rfbsecMessages rfbsecRegistrar;

const int ssoVersion = 1;
const int giveUp = 0xFFFF;

const detail::TryTexts texts = {"SSO trying", "SSO retrying", "SSO principal"};

const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

// The state machine stores pointers to members of the base, so a member of this class has to be
// converted. The call stays valid because runState passes this, which is an SSecTypeSSO.
template <class Fn>
rfbsec::SSecTypeRA2Base::State state(Fn fn)
{
  return static_cast<rfbsec::SSecTypeRA2Base::State>(fn);
}

}  // namespace

SSecTypeSSO::SSecTypeSSO(int type_, rfb::SConnection* conn_, AcceptorFactory* acceptorFactory,
                         rfbsec::UserPasswdVerifier* verifier,
                         crypto::RsaPrivateKeyGetter* keyProvider,
                         rfb::SecVerifier* secVerifier)
    : SSecTypeRA2Base(type_, conn_, keyProvider, secVerifier),
      sm(&SSecTypeSSO::runKeyExchange), clientPackageCount(0),
      tries(acceptorFactory, vlog, texts), acceptorFactory(acceptorFactory), verifier(verifier)
{
}

SSecTypeSSO::~SSecTypeSSO() {}

bool SSecTypeSSO::setState(State s)
{
  sm.setState(s);
  return true;
}

// A null state marks the end. serialize insists on it and unserialize sets it, so a restored
// object counts as done at once.
bool SSecTypeSSO::isDone()
{
  return !sm.getState();
}

bool SSecTypeSSO::runState()
{
  return sm.step(this, curIn);
}

void SSecTypeSSO::serialize(rdr::OutStream& out)
{
  PLAT_ASSERT_AT(!sm.getState(), "libs/sso/SSecTypeSSO", 38);
  SSecTypeRA2Base::serialize(out);
}

void SSecTypeSSO::unserialize(rdr::InStream& in)
{
  sm.setState(nullptr);
  SSecTypeRA2Base::unserialize(in);
}

long SSecTypeSSO::heldBytes() const
{
  return SSecTypeRA2Base::heldBytes() + detail::heldBytes(tokenReader) + tries.heldBytes();
}

bool SSecTypeSSO::keyExchangeDone()
{
  vlog.debug("RA2 setup complete");
  curOut->writeU8(ssoVersion);
  curOut->flush();
  return setState(state(&SSecTypeSSO::readVersion));
}

bool SSecTypeSSO::readVersion()
{
  int version = curIn->readU8();
  vlog.debug("SSO client chose version %d, my version %d", version, ssoVersion);
  if (version != ssoVersion)
    throw plat::ExceptionFmt("Unsupported SSO version %d", version);
  return setState(state(&SSecTypeSSO::readPackageCount));
}

bool SSecTypeSSO::readPackageCount()
{
  uint32_t count = curIn->readU32();
  // The count is checked while unsigned, so 0xFFFFFFFF is refused rather than becoming -1. Zero
  // must be refused too: readPackages decrements before it compares, and would step from 0 to -1
  // past its end.
  if (count == 0 || count > detail::maxClientPackages)
    throw rfb::ProtocolError(1, "Bad number of SSO packages %d", static_cast<int>(count));
  clientPackageCount = static_cast<int>(count);
  serverPackages = acceptorFactory->getPackages();
  vlog.debug("SSO client supports %d packages, server supports %d", clientPackageCount,
             static_cast<int>(serverPackages.size()));
  return setState(state(&SSecTypeSSO::readPackages));
}

bool SSecTypeSSO::readPackages()
{
  const char* name = conn->readWireString(*curIn);
  vlog.debug("SSO client package \"%s\"", name);
  tries.keepIfSupported(serverPackages, name);
  // Returning true with the state unchanged makes the next step read another name. A count of 3
  // goes to 2, 1 and 0, so the third name starts the tries; unsupported names count as well.
  if (--clientPackageCount == 0)
    return setState(state(&SSecTypeSSO::tryNextPackage));
  return true;
}

bool SSecTypeSSO::tryNextPackage()
{
  plat::String name, principal;
  if (!tries.next(name, principal))
    return setState(state(&SSecTypeSSO::requestUserPasswd));
  conn->writeWireString(*curOut, name.get());
  curOut->writeU8(principal.isNull() ? 1 : 0);
  if (!principal.isNull())
    conn->writeWireString(*curOut, principal.get());
  curOut->flush();
  return setState(state(&SSecTypeSSO::readTokenLength));
}

bool SSecTypeSSO::readTokenLength()
{
  int len = curIn->readU16();
  vlog.debug("SSO process token");
  // Giving up a package is no error. The acceptor left over is deleted by next when another name
  // follows, or by requestUserPasswd when none does.
  if (len == giveUp) {
    vlog.debug("SSO authentication failed");
    return setState(state(&SSecTypeSSO::tryNextPackage));
  }
  tokenReader.start(curIn, len);
  return setState(state(&SSecTypeSSO::processToken));
}

bool SSecTypeSSO::processToken()
{
  // Null until the whole token has arrived; the state is unchanged, so the next step goes on
  // collecting.
  const uint8_t* token = tokenReader.collect(curIn);
  if (!token)
    return false;
  int len = tokenReader.len;
  vlog.debug("SSO %d-byte token complete", len);
  State next = state(&SSecTypeSSO::readTokenLength);
  plat::MBuf<unsigned char> reply;
  try {
    rfb::SSession* session = tries.acceptor->process(len, token, reply);
    setSession(session);
    // A 40-byte reply that completes the login goes out as U16 40, the bytes, then U16 0. An empty
    // reply is not sent, since its length 0 would read as success.
    if (reply.length) {
      vlog.debug("SSO send %d-byte reply", reply.length);
      curOut->writeU16(static_cast<uint16_t>(reply.length));
      curOut->writeBytes(reply.data, reply.length);
      curOut->flush();
    }
    if (session) {
      vlog.info("SSO username \"%s\"", session->getName());
      if (!session->accessAllowed()) {
        // The fall-back that follows must not find a refused session on
        // the connection.
        setSession(nullptr);
        // Caught just below, where its type selects the password fall-back instead of the next
        // package.
        throw rfb::AuthFailure(tr("rfb_error_access_denied"));
      }
      curOut->writeU16(0);
      curOut->flush();
      tries.finish();
      next = state(&SSecTypeSSO::afterAuthentication);
    }
  } catch (plat::Exception& e) {
    bool refused = detail::isAuthFailure(e);
    vlog.info("SSO %s: %s", refused ? "failed" : "retrying", detail::errorText(e).get());
    // Leaves with the next flush: the next attempt or the fall-back.
    curOut->writeU16(giveUp);
    next = refused ? state(&SSecTypeSSO::requestUserPasswd)
                   : state(&SSecTypeSSO::tryNextPackage);
  }
  // Not earlier, since process works on bytes that the reader may hold. Success and failure both
  // pass here, so the next token starts with an empty reader.
  tokenReader.reset();
  return setState(next);
}

bool SSecTypeSSO::requestUserPasswd()
{
  tries.finish();
  vlog.info("Requesting username & password");
  curOut->writeU8(0);
  curOut->flush();
  return setState(state(&SSecTypeSSO::verifyUserPasswd));
}

bool SSecTypeSSO::verifyUserPasswd()
{
  plat::String user, pass;
  user.adopt(curIn->readString8());
  // The user name is already in memory if this read throws, so it is wiped before the error goes
  // on.
  try {
    pass.adopt(curIn->readString8());
  } catch (...) {
    plat::wipeAndReplace(user, nullptr);
    throw;
  }
  // The password first: for a Latin-1 peer its conversion lives in the
  // connection's scratch text, which the user name's conversion then wipes.
  plat::wipeAndReplace(pass, plat::strDup(conn->wireToUtf8(pass.buf, false)));
  plat::wipeAndReplace(user, plat::strDup(conn->wireToUtf8(user.buf, true)));
  // A refused login waits for the closing steps.
  try {
    checkUserPasswd(user.get(), pass.get());
  } catch (rfb::ConnClose& e) {
    deferFailure(e);
  } catch (plat::Exception& e) {
    // The log gets the real error text, while the deferred failure carries just the general
    // message.
    vlog.error("Auth error: %s", detail::errorText(e).get());
    deferFailure(rfb::AuthFailure(tr("rfb_error_auth_error")));
  }
  plat::wipeAndReplace(pass, nullptr);
  plat::wipeAndReplace(user, nullptr);
  return setState(state(&SSecTypeSSO::afterAuthentication));
}

void SSecTypeSSO::checkUserPasswd(const char* user, const char* password)
{
  if (!verifier)
    throw rfb::AuthFailure("Single sign-on failed");
  rfb::SSession* session = verifier->verify(conn, user, password);
  // Stored before the check, so a refusal passes null on to the connection too.
  setSession(session);
  if (!session) {
    vlog.info("Failed authentication attempt for user \"%s\"", user);
    throw rfbsec::credentialsRefused();
  }
}

}  // namespace sso
