/*
 * Walks through the packages that both sides support and holds the acceptor of the one being
 * tried. keepIfSupported fills the queue, next drains it from the front and leaves an acceptor,
 * and finish deletes that acceptor; namesBytes follows the queue at each change.
 */
#include "libs/sso/detail/PackageTries.h"

#include <cstring>

#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib2/crypto/mbedtls/BigNum.h"
#include "libs/rfb/Connection.h"
#include "libs/sso/AcceptorFactory.h"

namespace sso {
namespace detail {

PackageTries::PackageTries(AcceptorFactory* factory, plat::LogWriter& log, const TryTexts& texts)
    : namesBytes(0), factory(factory), log(log), texts(texts)
{
}

void PackageTries::keepIfSupported(const std::vector<plat::String>& server, const char* name)
{
  for (const plat::String& s : server) {
    if (std::strcmp(s.get(), name) == 0) {
      packages.emplace_back(name);
      namesBytes += entryBytes(packages.back());
    }
  }
}

bool PackageTries::next(plat::String& name, plat::String& principal)
{
  while (!packages.empty()) {
    // Counted off before the move, which takes away the text that entryBytes measures.
    namesBytes -= entryBytes(packages.front());
    name = std::move(packages.front());
    packages.pop_front();
    log.debug("%s: %s", texts.trying, name.get());
    // The previous acceptor goes first, so a failed creation leaves no stale one behind.
    acceptor.reset();
    try {
      acceptor.reset(factory->createAcceptor(name.get()));
    } catch (plat::Exception& e) {
      log.info("%s: %s", texts.retrying, e.text);
      continue;
    }
    principal = acceptor->principalName();
    log.debug("%s: %s", texts.principal, principal.isNull() ? "(null)" : principal.get());
    return true;
  }
  return false;
}

void PackageTries::dropAll()
{
  packages.clear();
  namesBytes = 0;
}

void PackageTries::finish()
{
  acceptor.reset();
}

long PackageTries::entryBytes(const plat::String& name)
{
  return static_cast<long>(sizeof(plat::String)) +
         rfb::Connection::heapBytes(std::strlen(name.get()) + 1);
}

long heldBytes(const crypto::ByteReader& reader)
{
  // A reader that does not own its buffer counts as 0, and an owned buffer for an empty token as
  // one byte.
  return reader.buffer && reader.owned ? rfb::Connection::heapBytes(reader.len > 0 ? reader.len : 1)
                                       : 0;
}

plat::String errorText(const plat::Exception& e)
{
  if (!e.type[0])
    return plat::String(e.text);
  // The 4 covers two brackets, a space and the final null: type "AuthFailure" with text "no" gives
  // "[AuthFailure] no".
  char buf[sizeof(e.type) + sizeof(e.text) + 4] = {};
  plat::strAppendf(buf, "[%s] %s", e.type, e.text);
  return plat::String(buf);
}

bool isAuthFailure(const plat::Exception& e)
{
  return std::strcmp(e.type, "AuthFailure") == 0;
}

}  // namespace detail
}  // namespace sso
