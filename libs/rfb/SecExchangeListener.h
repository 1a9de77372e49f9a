// What a cipher tells the message handler that drives it once the suite's
// key exchange is over. The handler of RFB 5 implements it; a handler that
// does not is simply not told.

#ifndef LIBS_RFB_SECEXCHANGELISTENER_H
#define LIBS_RFB_SECEXCHANGELISTENER_H

namespace rfb {

class SecExchangeListener {
public:
  virtual void secExchangeDone() = 0;
  virtual ~SecExchangeListener() {}
};

}  // namespace rfb

#endif
