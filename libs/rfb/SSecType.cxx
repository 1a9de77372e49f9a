/*
 * Answers each descriptive query from the type number alone and reaches the handler and the
 * session through the connection, so this object keeps no copy of either.
 */
#include "libs/rfb/SSecType.h"

#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProtoPreV5.h"
#include "libs/rfb/SSession.h"
#include "libs/rfb/SecTypes.h"

namespace rfb {

SSecType::SSecType(int type_, SConnection* conn_) : SSecurity(type_, conn_) {}

bool SSecType::isEncrypted()
{
  return secTypeEncryptionBits(type) != 0;
}

int SSecType::keyBits()
{
  return secTypeEncryptionBits(type);
}

const char* SSecType::getName()
{
  return secTypeName(type);
}

const char* SSecType::getDescription()
{
  return secTypeDescription(type);
}

void SSecType::unserialize(rdr::InStream&) {}

void SSecType::serialize(rdr::OutStream&) {}

SProto* SSecType::getProto()
{
  return conn->proto;
}

SSession* SSecType::getSession()
{
  return conn->session;
}

void SSecType::setSession(SSession* session)
{
  // Passing the session already held leaves it alive; passing null deletes the old one and leaves
  // the connection without a session.
  if (conn->session != session)
    delete conn->session;
  conn->session = session;
}

void SSecType::setDone()
{
  // Security types run only under the RFB 3/4 handler.
  if (conn->proto)
    static_cast<SProtoPreV5*>(conn->proto)->secState = SProtoPreV5::SecDone;
}

}  // namespace rfb
