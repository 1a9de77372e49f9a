/*
 * Holds an authentication method number and turns it into a name through authMethodName.
 */
#include "libs/rfb/Auth.h"

#include "libs/rfb/AuthMethod.h"

namespace rfb {

Auth::Auth(int method_) : method(method_) {}

int Auth::getMethod()
{
  return method;
}

const char* Auth::getName()
{
  return authMethodName(method);
}

}  // namespace rfb
