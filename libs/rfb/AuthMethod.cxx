/*
 * Reads, writes and copies method records, and maps method numbers to names and back through one
 * small table. The record and list forms are delegated to the helpers in detail, so readers and
 * writers here must keep the same field order.
 */
#include "libs/rfb/AuthMethod.h"

#include "lib1/plat/DString.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/TableForms.h"

namespace rfb {

namespace {

struct AuthMethodRow {
  int number;
  const char* name;
};

// Order matters: number 4 has two rows, so a lookup by number gives "GssApi", while the name
// "SingleSignOn" still maps to 4.
const AuthMethodRow authMethods[] = {
    {1, "UserPasswd"}, {4, "GssApi"}, {4, "SingleSignOn"}, {2, "KeyboardInteractive"},
    {3, "RsaKey"},
};

}  // namespace

AuthMethod::AuthMethod(int method_) : method(method_), data(false) {}

AuthMethod::AuthMethod(rdr::InStream& in) : method(0), data(false)
{
  method = in.readU16();
  detail::readData16(in, data);
}

AuthMethod::AuthMethod(const AuthMethod& other) : method(other.method), data(false)
{
  data.assign(other.data);
}

AuthMethod& AuthMethod::operator=(const AuthMethod& other)
{
  if (this != &other) {
    method = other.method;
    data.assign(other.data);
  }
  return *this;
}

void AuthMethod::write(rdr::OutStream& out) const
{
  out.writeU16(static_cast<uint16_t>(method));
  detail::writeData16(out, data);
}

void writeAuthMethods(const AuthMethodList& list, rdr::OutStream& out)
{
  detail::writeRecords(out, list);
}

void readAuthMethods(AuthMethodList& out, rdr::InStream& in)
{
  detail::readRecords(out, in);
}

// The pointer refers to an element of list and is valid only while that element stays in place.
const AuthMethod* findAuthMethod(const AuthMethodList& list, int method)
{
  for (const AuthMethod& m : list) {
    if (m.method == method)
      return &m;
  }
  return nullptr;
}

const char* authMethodName(int method)
{
  if (const AuthMethodRow* row = detail::findRowByNumber(authMethods, method))
    return row->name;
  // Shared by every caller, so the text must be used or copied before another unknown number is
  // looked up.
  static plat::DString unknown;
  return detail::unknownName(unknown, "authMethod", method);
}

int authMethodNum(const char* name)
{
  const AuthMethodRow* row = detail::findRowByName(authMethods, name);
  return row ? row->number : 0;
}

}  // namespace rfb
