#include "libs/rfbsec/SAuthUserPasswd.h"

#include <cstring>

#include "lib1/plat/LogWriter.h"
#include "lib1/plat/MBuf.h"
#include "lib1/plat/String.h"
#include "lib1/plat/Utf8.h"
#include "lib1/rdr/InStream.h"
#include "libs/rfb/ProtocolError.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/CheckCredentials.h"

namespace rfbsec {

namespace {

plat::LogWriter vlog("SAuthUserPasswd");

const int fieldSize = 256;

// One field of the message, into a buffer that is wiped when freed.
void readField(rdr::InStream* in, plat::MBuf<unsigned char>& field)
{
  field.resize(fieldSize);
  const uint8_t* p = in->readBytes(field.data, fieldSize);
  if (p != field.data)
    std::memcpy(field.data, p, fieldSize);
}

bool terminated(const plat::MBuf<unsigned char>& field)
{
  return std::memchr(field.data, 0, fieldSize) != nullptr;
}

}  // namespace

SAuthUserPasswd::SAuthUserPasswd(rfb::SConnection* conn_, UserPasswdVerifier* verifier_)
  : rfb::SAuth(1, conn_), verifier(verifier_)
{
}

bool SAuthUserPasswd::processMsg()
{
  plat::MBuf<unsigned char> userField(true);
  plat::MBuf<unsigned char> passwordField(true);
  // Both fields arrive before anything is decided: a read that runs out of
  // input starts the message again.
  readField(in, userField);
  readField(in, passwordField);
  if (!terminated(userField) || !terminated(passwordField))
    throw rfb::ProtocolError("strings not terminated");

  // Invalid UTF-8 in the name cannot reach the verifier as it came.
  plat::String user;
  user.adopt(plat::utf8Sanitise(reinterpret_cast<const char*>(userField.data)));
  rfb::SSession* session = checkCredentials(vlog, verifier, conn, user.get(),
                                            reinterpret_cast<const char*>(passwordField.data));
  if (!session)
    throw credentialsRefused();
  setResult(session);
  authDone();
  return true;
}

}  // namespace rfbsec
