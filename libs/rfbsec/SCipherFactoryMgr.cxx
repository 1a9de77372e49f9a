/*
 * Decides which cipher suites a connection may use and makes them. Lookups go through getFactory,
 * which applies the policy fields and the connection's flags. Listing and creation also demand
 * that the suite is in offers, while suiteUsable leaves that list out and asks the factory about
 * the client's records instead. The map holds bare pointers, which stay valid because factories
 * remove themselves when destroyed.
 */
#include "libs/rfbsec/SCipherFactoryMgr.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/CipherSuites.h"
#include "libs/rfbsec/SCipherFactory.h"
#include "libs/rfbsec/detail/FactoryMap.h"

namespace rfbsec {

SCipherFactoryMgr::SCipherFactoryMgr() : allow256(false), handoverOnly(false) {}

SCipherFactoryMgr::~SCipherFactoryMgr() {}

void SCipherFactoryMgr::add(int suite, rfbsec::SCipherFactory* factory)
{
  detail::setFactory(factories, suite, factory);
}

void SCipherFactoryMgr::removeFactory(const rfbsec::SCipherFactory* factory)
{
  detail::eraseFactory(factories, factory);
}

SCipherFactory* SCipherFactoryMgr::getFactory(int suite, const ConnectionFlags& flags) const
{
  rfbsec::SCipherFactory* factory = detail::findFactory(factories, suite);
  if (!factory)
    return nullptr;
  int bits = rfb::cipherSuiteKeyBits(suite);
  // With allow256 off, a suite of 128 bits passes and one of 256 is hidden.
  if (!allow256 && bits > 128)
    return nullptr;
  if (handoverOnly && !rfb::cipherSuiteHandOverCapable(suite))
    return nullptr;
  if (hasFlag(flags, "requiresEncryption") && bits == 0)
    return nullptr;
  if (hasFlag(flags, "requiresPsk") && !rfb::cipherSuiteIsPsk(suite))
    return nullptr;
  // Without a MAC only a transport that protects itself will do.
  if (!hasFlag(flags, "secureTransport") && rfb::cipherSuiteMacBits(suite) <= 0)
    return nullptr;
  return factory;
}

void SCipherFactoryMgr::listSuites(rfb::U16List& out, const ConnectionFlags& flags)
{
  // An entry that the offer list repeats is offered once.
  for (int suite : offers)
    if (getFactory(suite, flags) && !out.contains(suite))
      out.push_back(suite);
}

rfb::SCipher* SCipherFactoryMgr::create(int suite, rfb::SConnection* conn)
{
  return create(suite, conn, connectionFlagsOf(conn));
}

rfb::SCipher* SCipherFactoryMgr::create(int suite, rfb::SConnection* conn,
                                        const ConnectionFlags& flags)
{
  rfbsec::SCipherFactory* factory = getFactory(suite, flags);
  // A registered suite that passes the filter still fails here when offers lacks it, so with the
  // same flags nothing is made that listSuites would not list.
  if (!factory || !offers.contains(suite))
    throw plat::Exception(1, "Cipher suite %d not supported", suite);
  return factory->create(suite, conn);
}

bool SCipherFactoryMgr::suiteUsable(int suite, const rfb::CipherSuiteRecordList& clientRecords,
                                    rfb::SConnection* conn)
{
  rfbsec::SCipherFactory* factory = getFactory(suite, connectionFlagsOf(conn));
  return factory && factory->accepts(suite, clientRecords, conn);
}

bool SCipherFactoryMgr::hasSecureTransportSuites(SCipherFactoryMgr* registry)
{
  rfb::U16List suites;
  // With secureTransport as the only flag the MAC test is skipped, so a suite without MAC bits
  // counts too, while allow256 and handoverOnly still apply.
  registry->listSuites(suites, ConnectionFlags{plat::String("secureTransport")});
  return !suites.empty();
}

}  // namespace rfbsec
