/*
 * Asks the client for the credentials the verifier wants, reads them and has them checked, as
 * three steps of a state machine that processMsg drives until no step is left. The steps pass the
 * texts on through userName and password. When nothing is required the reading step is skipped. An
 * accepted login leaves its session with setSession; a refused one ends in an exception.
 */
#include "libs/rfbsec/SSecTypeUserPasswd.h"

#include "lib1/plat/LogWriter.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfbsec/CheckCredentials.h"
#include "libs/rfbsec/RfbsecMessages.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

namespace rfbsec {

namespace {

rfbsecMessages registrar;
plat::LogWriter vlog("SSecTypeUserPasswd");

// A received text, wiped on every way out.
class ReceivedText {
public:
  explicit ReceivedText(char* raw) { text.adopt(raw); }
  ~ReceivedText() { plat::wipeAndReplace(text, nullptr); }
  ReceivedText(const ReceivedText&) = delete;
  ReceivedText& operator=(const ReceivedText&) = delete;

  plat::String text;
};

}  // namespace

SSecTypeUserPasswd::SSecTypeUserPasswd(int type_, rfb::SConnection* conn_,
                                       UserPasswdVerifier* verifier_)
  : rfb::SSecType(type_, conn_), verifier(verifier_),
    sm(&SSecTypeUserPasswd::sendRequirement), userName(""), password("")
{
}

SSecTypeUserPasswd::~SSecTypeUserPasswd()
{
  plat::wipeAndReplace(password, nullptr);
  plat::wipeAndReplace(userName, nullptr);
}

bool SSecTypeUserPasswd::processMsg()
{
  while (sm.getState()) {
    if (!sm.step(this, conn->is))
      return false;
  }
  return true;
}

bool SSecTypeUserPasswd::sendRequirement()
{
  bool user = verifier->usernameRequired(conn);
  bool pass = verifier->passwordRequired(conn);
  int requirement = user ? (pass ? 1 : 3) : (pass ? 2 : 0);
  // With a name but no password wanted the byte is 3 and the credentials are read next; after a 0
  // the client sends nothing, so verify follows at once.
  conn->os->writeU8(static_cast<uint8_t>(requirement));
  conn->os->flush();
  sm.setState(requirement ? &SSecTypeUserPasswd::readCredentials : &SSecTypeUserPasswd::verify);
  return true;
}

bool SSecTypeUserPasswd::readCredentials()
{
  rdr::InStream* is = conn->is;
  // Both reads come before any member changes; if the second throws, the destructor of user still
  // wipes the first text.
  ReceivedText user(is->readString8());
  ReceivedText pass(is->readString8());
  // The password first: for a Latin-1 peer its conversion lives in the
  // connection's scratch text, which the user name's conversion then wipes.
  plat::wipeAndReplace(password, plat::strDup(conn->wireToUtf8(pass.text.buf, false)));
  plat::wipeAndReplace(userName, plat::strDup(conn->wireToUtf8(user.text.buf, true)));
  sm.setState(&SSecTypeUserPasswd::verify);
  return true;
}

bool SSecTypeUserPasswd::verify()
{
  // Cleared before the check, so that no step is left to repeat whether the check succeeds or
  // throws.
  sm.setState(nullptr);
  rfb::SSession* session =
      checkCredentials(vlog, verifier, conn, userName.get(), password.get());
  setSession(session);
  if (!session)
    throw credentialsRefused();
  plat::wipeAndReplace(userName, plat::strDup(""));
  plat::wipeAndReplace(password, plat::strDup(""));
  return true;
}

void SSecTypeUserPasswd::serialize(rdr::OutStream&)
{
  // Nothing is written, so an unfinished step would be lost in the hand-over.
  PLAT_ASSERT_AT(!sm.getState(), "libs/rfbsec/SSecTypeUserPasswd", 81);
}

void SSecTypeUserPasswd::unserialize(rdr::InStream&)
{
  sm.setState(nullptr);
}

}  // namespace rfbsec
