// RFB 5 authentication methods: their names and numbers, and one method as
// offered to the client with its offer data.

#ifndef LIBS_RFB_AUTHMETHOD_H
#define LIBS_RFB_AUTHMETHOD_H

#include <vector>

#include "lib1/plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class AuthMethod {
public:
  // Offer data are not secret: the buffer does not wipe.
  explicit AuthMethod(int method = 0);
  // U16 method, U16 length, then that many bytes of data.
  explicit AuthMethod(rdr::InStream& in);
  AuthMethod(const AuthMethod& other);
  AuthMethod& operator=(const AuthMethod& other);

  void write(rdr::OutStream& out) const;

  int method;
  plat::MBuf<unsigned char> data;
};

typedef std::vector<AuthMethod> AuthMethodList;

// U16 count, then each record.
void writeAuthMethods(const AuthMethodList& list, rdr::OutStream& out);
void readAuthMethods(AuthMethodList& out, rdr::InStream& in);
// The first record of that method, or null.
const AuthMethod* findAuthMethod(const AuthMethodList& list, int method);

// The name of the first table row with that number (4 is "GssApi"), else
// "[unknown authMethod %d]" in a buffer that the next unknown lookup
// overwrites.
const char* authMethodName(int method);
// The number whose name equals name ignoring ASCII case; 0 when none does.
int authMethodNum(const char* name);

}  // namespace rfb

#endif
