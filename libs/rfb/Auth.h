// The root of the RFB 5 authentication methods.

#ifndef LIBS_RFB_AUTH_H
#define LIBS_RFB_AUTH_H

namespace rfb {

class Auth {
public:
  virtual ~Auth() {}
  virtual int getMethod();
  virtual const char* getName();

  int method;

protected:
  explicit Auth(int method);
};

}  // namespace rfb

#endif
