#include "libs/svr/unix/UpcEtcPasswdDirect.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "lib1/os/unix/UserInfo.h"
#include "lib1/plat/String.h"
#include "libs/svr/unix/PlainUserName.h"
#include "libs/svr/unix/SyslogAuth.h"

namespace svr {

namespace {

// crypt_r's work area holds the password and the computed hash.
class CryptArea {
public:
  CryptArea() : data(new crypt_data()) {}
  ~CryptArea() { plat::wipe(data.get(), sizeof(crypt_data)); }
  std::unique_ptr<crypt_data> data;
};

// A copy of the hash, wiped on every way out.
class WipedText {
public:
  ~WipedText() { plat::wipeAndReplace(text, nullptr); }
  plat::String text;
};

bool matches(const char* password, const char* hash)
{
  CryptArea area;
  const char* result = crypt_r(password, hash, area.data.get());
  // libxcrypt answers a setting it cannot use with a failure token
  // beginning with '*' rather than null; neither is a hash to match.
  if (!result || result[0] == '*')
    return false;
  size_t n = std::strlen(hash);
  return std::strlen(result) == n && plat::memEqualConstTime(result, hash, n);
}

}  // namespace

bool UpcEtcPasswdDirect::check(char*& user, const char* password)
{
  if (!isPlainUserName(user))
    return false;
  WipedText hash;
  try {
    os::UserInfo info;
    info.buf.wipe = true;
    info.lookup(user, 0);

    const char* field = info.pw.pw_passwd;
    if (field && (std::strcmp(field, "x") == 0 || std::strcmp(field, "*NP*") == 0))
      throw plat::Exception("Unable to get shadow password entry");
    if (!field)
      throw plat::Exception("Password entry is null");
    plat::wipeAndReplace(hash.text, plat::strDup(field));
    return matches(password, hash.text.get());
  } catch (plat::SystemException& e) {
    syslogAuth("user/password check failed: %s", e.text);
    return false;
  }
}

}  // namespace svr
