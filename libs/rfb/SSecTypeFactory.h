// Makes RFB 3/4 security types by number.

#ifndef LIBS_RFB_SSECTYPEFACTORY_H
#define LIBS_RFB_SSECTYPEFACTORY_H

namespace rfb {

class SConnection;
class SSecType;

class SSecTypeFactory {
public:
  // A new security type, owned by the caller, or an exception.
  virtual SSecType* create(int type, SConnection* conn) = 0;
  virtual ~SSecTypeFactory() {}
};

}  // namespace rfb

#endif
