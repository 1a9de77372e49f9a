// Makes RFB 5 cipher suites by number.

#ifndef LIBS_RFB_SCIPHERFACTORY_H
#define LIBS_RFB_SCIPHERFACTORY_H

namespace rfb {

class SCipher;
class SConnection;

class SCipherFactory {
public:
  // A new cipher suite, owned by the caller, or an exception.
  virtual SCipher* create(int suite, SConnection* conn) = 0;
  virtual ~SCipherFactory() {}
};

}  // namespace rfb

#endif
