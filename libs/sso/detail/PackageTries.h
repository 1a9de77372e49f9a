// What the single sign-on security types and the single sign-on method
// share: the packages still to try, in the client's order, and the acceptor
// of the package being tried.

#ifndef LIBS_SSO_DETAIL_PACKAGETRIES_H
#define LIBS_SSO_DETAIL_PACKAGETRIES_H

#include <deque>
#include <memory>
#include <vector>

#include "lib1/plat/String.h"
#include "libs/sso/Acceptor.h"

namespace crypto {
struct ByteReader;
}
namespace plat {
class Exception;
class LogWriter;
}  // namespace plat

namespace sso {

class AcceptorFactory;

namespace detail {

// The most packages that a client may list: far more than any package
// system offers, and few enough that a list, read a name at a time, holds
// little.
const int maxClientPackages = 1023;

// The labels of the log lines whose wording differs between the two users,
// each followed by ": " and its value.
struct TryTexts {
  const char* trying;     // the package name
  const char* retrying;   // an error text
  const char* principal;  // the principal or "(null)"
};

class PackageTries {
public:
  PackageTries(AcceptorFactory* factory, plat::LogWriter& log, const TryTexts& texts);

  // Keeps a copy of name when server lists it (byte for byte). A name that
  // the client repeats is tried again.
  void keepIfSupported(const std::vector<plat::String>& server, const char* name);
  // Takes package names off the list until an acceptor can be made for one
  // (creation errors are logged and skip the name). False when none is
  // left; otherwise name and principal describe the attempt.
  bool next(plat::String& name, plat::String& principal);
  // Ends the attempt: no package is tried any more.
  void dropAll();
  // Deletes the acceptor.
  void finish();
  // What the names still to try hold, as rfb::Connection::heapBytes
  // counts: a client may list one name many times. Kept as they come and
  // go, since it is asked after every step of every phase.
  long heldBytes() const { return namesBytes; }

  std::unique_ptr<Acceptor> acceptor;

private:
  // Changed only here, where namesBytes follows them.
  std::deque<plat::String> packages;
  // What one kept name holds.
  static long entryBytes(const plat::String& name);

  long namesBytes;
  AcceptorFactory* factory;
  plat::LogWriter& log;
  TryTexts texts;
};

// What a token reader holds now: the copy of a token that arrives in
// pieces, until the token is consumed.
long heldBytes(const crypto::ByteReader& reader);

// An error as the exchange logs it: "[type] text", or the text alone when
// the error has no type name.
plat::String errorText(const plat::Exception& e);
// Whether the error is a refused login, as opposed to a failure of the
// package.
bool isAuthFailure(const plat::Exception& e);

}  // namespace detail
}  // namespace sso

#endif
