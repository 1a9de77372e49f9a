// Makes RFB 5 authentication methods by number, and says what a method's
// offer to the client carries.

#ifndef LIBS_RFB_SAUTHFACTORY_H
#define LIBS_RFB_SAUTHFACTORY_H

#include "libs/rfb/Security.h"

namespace rdr {
class OutStream;
}

namespace rfb {

class SAuth;
class SConnection;

class SAuthFactory {
public:
  // A new method, owned by the caller, or an exception. offer holds what
  // prepareOffer wrote for the method, valid only during the call.
  virtual SAuth* create(int method, SConnection* conn, ByteRange offer) = 0;
  // Whether the method is offered on this connection, writing its offer
  // data; by default it is, with none.
  virtual bool prepareOffer(int method, SConnection* conn, rdr::OutStream& offerData);
  virtual ~SAuthFactory() {}
};

}  // namespace rfb

#endif
