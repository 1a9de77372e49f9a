/*
 * Forwards a method's requests to the handler that the connection holds at the time of the call,
 * so the authentication result lives in that handler and not here.
 */
#include "libs/rfb/SAuth.h"

#include "libs/rfb/SConnection.h"
#include "libs/rfb/SProtoV5.h"
#include "libs/rfb/SSession.h"

namespace rfb {

namespace {

// Authentication methods run only under the RFB 5 handler.
SProtoV5* v5(SConnection* conn)
{
  // The cast is unchecked: with another handler type the behaviour is undefined.
  return static_cast<SProtoV5*>(conn->proto);
}

}  // namespace

// Without a handler the input stays null.
SAuth::SAuth(int method_, SConnection* conn_)
  : Auth(method_), conn(conn_), in(conn_->proto ? conn_->proto->in : nullptr)
{
}

bool SAuth::allowRetry()
{
  return false;
}

long SAuth::heldBytes() const
{
  return 0;
}

SProto* SAuth::getProto()
{
  return conn->proto;
}

void SAuth::authDone()
{
  v5(conn)->authExchangeDone();
}

SSession* SAuth::getResult()
{
  return v5(conn)->authResult;
}

void SAuth::setResult(SSession* session)
{
  v5(conn)->setAuthResult(session);
}

SMsgWriter* SAuth::getWriter()
{
  return conn->proto->getWriter();
}

}  // namespace rfb
