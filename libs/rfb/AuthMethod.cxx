#include "libs/rfb/AuthMethod.h"

#include <strings.h>

#include "lib1/plat/DString.h"
#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace rfb {

namespace {

struct AuthMethodRow {
  int number;
  const char* name;
};

const AuthMethodRow authMethods[] = {
    {1, "UserPasswd"}, {4, "GssApi"}, {4, "SingleSignOn"}, {2, "KeyboardInteractive"},
    {3, "RsaKey"},
};

}  // namespace

AuthMethod::AuthMethod(int method_) : method(method_), data(false) {}

AuthMethod::AuthMethod(rdr::InStream& in) : method(0), data(false)
{
  method = in.readU16();
  int len = in.readU16();
  if (len > 0) {
    data.resize(len);
    const uint8_t* p = in.readBytes(data.data, len);
    if (p != data.data)
      plat::memCopy(data.data, p, static_cast<size_t>(len));
  }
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
  out.writeU16(static_cast<uint16_t>(data.length));
  if (data.length > 0)
    out.writeBytes(data.data, data.length);
}

void writeAuthMethods(const AuthMethodList& list, rdr::OutStream& out)
{
  out.writeU16(static_cast<uint16_t>(list.size()));
  for (const AuthMethod& m : list)
    m.write(out);
}

void readAuthMethods(AuthMethodList& out, rdr::InStream& in)
{
  out.clear();
  int n = in.readU16();
  for (int i = 0; i < n; i++)
    out.emplace_back(in);
}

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
  for (const AuthMethodRow& row : authMethods) {
    if (row.number == method)
      return row.name;
  }
  static plat::DString unknown;
  unknown.replace(0, unknown.length(), "");
  return unknown.appendf("[unknown authMethod %d]", method).get();
}

int authMethodNum(const char* name)
{
  for (const AuthMethodRow& row : authMethods) {
    if (name && strcasecmp(row.name, name) == 0)
      return row.number;
  }
  return 0;
}

}  // namespace rfb
